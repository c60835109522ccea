// A seeded random test of a record's saves against a small model of what must hold. Each seed
// makes an order with two stored lines (half of the seeds inside a TransactionScope), then runs
// a random sequence of operations: edits of the order's fields, save(), saveAsync() (awaited at
// once, at a later await, or only at the end), cancel(), a line added, edited or deleted,
// awaits, the test server's write delay and refusal switched on and off (also in the middle of a
// line of saves not settled yet), a save() refused part-way inside a scope, a second object of
// the order's row (read again by a query, edited, saved or saved asynchronously), and
// transaction scopes committed, rolled back and opened anew.
// Beside it runs a second async function, started by the same caller (so outside the order's
// scope, even one opened before the order's function first awaits): it edits and saves a
// customer of its own (saveAsync awaited, save(), a saveAsync left on its way across awaits),
// sometimes in a scope of its own that it commits or rolls back, with an inner scope opened and
// ended in it (only the outer end counts), a second customer deleted in it or outside it, and
// the demo application's document checked out in it (such a scope is rolled back). Its saves
// are its own: each customer save the function was told succeeded stands on the server unless
// its own scope rolled it back, whatever the order's scopes do, and the customer reads modified
// exactly when the server holds other than what it shows; the deleted customer reads deleted
// exactly when its deletion stands (a rollback puts it back), and the document reads checked
// out no longer after the rollback.
// After every operation the order's fields must be what the model says; every save must end as
// the model says; after every settled save the order's isModified and isChanged must be what the
// model says; once everything has settled, and after one more save with refusals off, the server
// must hold what the model says, for the order and for every line ever made.
//
// The model's rules (what the record layer promises, DataRecordFormat.md):
// - A field edit changes the record's value at once; an edit of the order or of a line (adding
//   and deleting one too) makes the order modified (a new order stays new).
// - Saves are lined up per row: the order's and those of a second object of the same row (the
//   order read again by a query, edited and saved) share one line, in call order.
// - A saveAsync is prepared at once when every save before it in the row's line has finished
//   (completed or undone), else when the one before it finishes; it sends what the record holds
//   then: of the order, its fields that differ from what it knows the server holds (all of them
//   for an add), every line deleted, every new line, every line edited. One of the order lined up
//   behind saves not settled yet that finds the order unchanged sends nothing and is finished at
//   once, with the outcome of the order's last save. Between two awaits no save finishes except
//   through save() and a scope's end, which finish every lined-up save first, in order.
// - A save succeeds exactly when refusals are on at the time it finishes; they are switched only
//   when every save made so far has finished, so a line of saves not settled yet may hold served
//   saves and then refused ones.
// - A successful save makes what it sent the server's; after it the order is modified exactly
//   when a field differs from what it sent or a line still has something to send (a line added,
//   edited or deleted while the save was on its way), as if the edits had been made with nothing
//   pending. A refused one changes nothing there and leaves the order modified (new, when it was).
// - A save() refused part-way inside a scope (its first writes served, the next refused) keeps
//   what was written: the order and the lines written read as saved in the scope's transaction,
//   the rest reads unsent, and the next save sends only that.
// - cancel() puts the order's fields back to what the save on its way sends, or, with none on
//   its way, to what the server has; the order reads unmodified unless a line still has
//   something to send.
// - A save made while a scope is open goes in it when it is prepared while the scope is still
//   open, whatever scope the record was made or read in; one made before the scope opened goes
//   in none. A scope's end finishes the row's lined-up saves first when one of them is its (made
//   in it, or of the order made in it), else they stay on their way. A rollback undoes the saves that
//   completed in the scope: the order reads modified with every value it holds (new again when it
//   was added in the scope), and so do its lines: added ones new again, edited ones modified,
//   deleted ones waiting to be deleted again, so that the next save sends it all again.
// - Scopes hold the work of the async function that opened them (and what it starts): the
//   other function's saves go in no scope of the order's, and its scope is one of its own.
// - The server: the bundled test server keeps what a rolled-back transaction wrote, so the seed
//   replays the server's log as a transactional server holds it (writes in a transaction count
//   once it commits, none of a rolled-back one, refused writes never; an add of a row that exists
//   and an edit or deletion of one that does not are faults) and checks that against the model,
//   once everything has settled and again after one more save.
//
(async () => {
  const { demoOrder } = await import('class:demoOrder');
  const { Customer } = await import('class:Customer');
  const refusal = 'The record is locked by another user';
  const fields = ['number', 'customer'];
  const dbNames = { number: 'NUMBER', customer: 'CUSTOMER' };
  // The requests of a path the server read after the first AFTER.
  const requests = (path, after) => JSON.parse(__testRequests(path, '', after));
  const writePaths = ['/record/add', '/record/edit', '/record/delete'];
  const lastSeq = () => __testRequestCount();

  // A small deterministic generator (mulberry32).
  const generator = seed => {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  };

  // The server's log from request AFrom on, replayed as a transactional server holds it: the
  // rows of the given identifiers (identifier -> { FIELD: value }), and the faults found.
  const replay = (ids, from) => {
    const log = [];
    for (const path of [...writePaths, '/transaction/commit', '/transaction/rollback'])
      for (const r of requests(path, from)) log.push({ ...r, path });
    log.sort((a, b) => a.seq - b.seq);
    const committed = new Map();
    const open = new Map();  // tid -> Map(identifier -> row, or null once deleted)
    const faults = [];
    for (const r of log) {
      if (r.path === '/transaction/commit' || r.path === '/transaction/rollback') {
        const writes = open.get(r.tid);
        open.delete(r.tid);
        if (writes && r.path === '/transaction/commit')
          for (const [id, row] of writes) row ? committed.set(id, row) : committed.delete(id);
        continue;
      }
      const id = r.params.ID;
      if (r.failed || !ids.has(id)) continue;
      let writes = null;
      if (r.tid) {
        if (!open.has(r.tid)) open.set(r.tid, new Map());
        writes = open.get(r.tid);
      }
      const now = writes && writes.has(id) ? writes.get(id) : (committed.get(id) || null);
      const values = {};
      if (r.path !== '/record/delete')
        for (const f of JSON.parse(r.params.fields)) values[f.name] = f.value === undefined ? '' : String(f.value);
      let row;
      if (r.path === '/record/add') {
        if (now) faults.push(`${id} added again by request ${r.seq}`);
        row = values;
      } else if (r.path === '/record/edit') {
        if (!now) faults.push(`${id} edited by request ${r.seq} while the server holds no such row`);
        row = { ...(now || {}), ...values };
      } else {
        if (!now) faults.push(`${id} deleted by request ${r.seq} while the server holds no such row`);
        row = null;
      }
      if (writes) writes.set(id, row);
      else if (row) committed.set(id, row);
      else committed.delete(id);
    }
    return { rows: committed, faults };
  };

  // The model of the seed running, so that a failing seed leaves no scope open behind it.
  const current = { model: null };

  // The second async function: its customer, what a transactional server holds of it, and its
  // saves not settled yet (the order's function lets them settle before it switches what the
  // server refuses).
  const partnerOf = seed => {
    const u = new Customer();
    u.name = `P${seed}`;
    u.city = 'Start';
    u.save();
    const d = new Customer();
    d.name = `D${seed}`;
    d.save();
    // dDeleted: d reads deleted; dStored: a transactional server holds d.
    return { u, d, dDeleted: false, dStored: true, random: generator(seed ^ 0x5bd1e995), server: 'Start', dirty: false,
             inFlight: new Set(), stop: false, scope: null, log: [] };
  };
  // The ways code starts other code: each runs `f` and settles once it has run.
  const starts = {
    setTimeout: f => new Promise(r => setTimeout(() => { f(); r(); }, 0)),
    setImmediate: f => new Promise(r => setImmediate(() => { f(); r(); })),
    'process.nextTick': f => new Promise(r => process.nextTick(() => { f(); r(); })),
    queueMicrotask: f => new Promise(r => queueMicrotask(() => { f(); r(); })),
    'a Timer': f => new Promise(r => new Timer(1, function () { this.clear(); f(); r(); }).start()),
    'a .then': f => Promise.resolve().then(f),
    'a thenable awaited': async f => { await { then(done) { f(); done(); } }; },
    'a promise resolved with a thenable': f => new Promise(r => r({ then(done) { f(); done(); } })),
    'an async helper after an await': async f => { await null; f(); },
    'a generator stepped from a continuation': f => {
      const it = (function* () { yield null; f(); })();
      it.next();
      return Promise.resolve().then(() => { it.next(); });
    },
    'an async generator consumed by for await': async f => {
      for await (const v of (async function* () { yield 1; await null; f(); })()) void v;
    },
    'a plain helper 300 calls deep': f => {
      const deep = n => (n === 0 ? f() : deep(n - 1));
      deep(300);
      return Promise.resolve();
    },
  };
  // The application document the other function checks out in its scopes.
  let document = null;
  const settlePartner = partner => Promise.allSettled([...partner.inFlight]);
  const runPartner = async partner => {
    const { u, random, log } = partner;
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (JSON.stringify(actual) !== JSON.stringify(expected))
        throw new Error(`the other function: ${what}: ${JSON.stringify(actual)}, its model says ${JSON.stringify(expected)}`);
    };
    // A save that ended: served, it is the server's once its scope (if any) commits; refused,
    // the customer keeps its edit, modified.
    const ended = (ok, value) => {
      if (!ok) {
        partner.dirty = true;
        return;
      }
      partner.dirty = false;
      if (partner.scope) {
        partner.scope.pending = value;
        partner.scope.served = true;
      } else {
        partner.server = value;
      }
    };
    const saveAsync = async (value, across) => {
      const p = u.saveAsync();
      partner.inFlight.add(p);
      for (let i = 0; i < across; i++) await null;
      let ok = true;
      try {
        await p;
      } catch (e) {
        ok = false;
      } finally {
        partner.inFlight.delete(p);
      }
      ended(ok, value);
    };
    // A check-out in a scope that rolled back: the server took it in the scope's transaction and
    // the document reads checked out no longer. The test server keeps what a rollback undid: its
    // status is put back as a transactional server holds it, for the next check-out.
    const undoneCheckOut = scope => {
      const checkOut = requests('/document/checkout', scope.checkedOut).pop();
      const rolledBack = !!checkOut && !!checkOut.tid && requests('/transaction/rollback', scope.checkedOut).some(r => r.tid === checkOut.tid);
      check([rolledBack, document.isCheckedOut], [true, false], 'the check-out on the server and the document after the rollback');
      const status = Number(__testStoredValue('SYS$APP', document.id, 'STATUS'));
      __testPutStoredValue('SYS$APP', document.id, 'STATUS', status & ~1);
    };
    const endInner = () => {
      const scope = partner.scope;
      if (!scope || !scope.inner) return;
      const rollback = random() < 0.5;
      log.push(`its inner scope.${rollback ? 'rollback' : 'commit'}()`);
      if (rollback) scope.inner.rollback();
      else scope.inner.commit();
      scope.inner = null;
    };
    const count = 4 + Math.floor(random() * 8);
    for (let step = 0; step < count && !partner.stop; step++) {
      const what = pick(['saveAsync', 'saveAsync', 'save', 'on its way', 'scope', 'scope', 'end scope', 'yield',
                         'inner scope', 'end inner scope', 'delete', 'check out', 'started', 'started']);
      const value = `${pick(['k', 'l', 'm', 'n'])}${step}`;
      if (what === 'scope') {
        if (partner.scope) continue;
        log.push('new TransactionScope() (its own)');
        partner.scope = { object: new TransactionScope(), pending: undefined, served: false, inner: null, deleted: false, checkedOut: false };
      } else if (what === 'inner scope') {
        if (!partner.scope || partner.scope.inner) continue;
        log.push('new TransactionScope() (inner)');
        partner.scope.inner = new TransactionScope();
      } else if (what === 'end inner scope') {
        endInner();
      } else if (what === 'delete') {
        if (partner.dDeleted) continue;
        log.push(`d.delete()${partner.scope ? ' in its scope' : ''}`);
        let ok = true;
        try {
          partner.d.delete();
        } catch (e) {
          ok = false;
        }
        if (ok) {
          partner.dDeleted = true;
          if (partner.scope) partner.scope.deleted = true;
          else partner.dStored = false;
        }
      } else if (what === 'check out') {
        if (!partner.scope || partner.scope.checkedOut || !document || document.isCheckedOut) continue;
        log.push('the document checked out in its scope');
        partner.scope.checkedOut = lastSeq();
        document.checkOut();
        check(document.isCheckedOut, true, 'the document after its check-out');
      } else if (what === 'end scope') {
        if (!partner.scope) continue;
        endInner();
        // A scope with a check-out rolls back: the document stays as the seed found it.
        const rollback = partner.scope.checkedOut || random() < 0.5;
        log.push(`its scope.${rollback ? 'rollback' : 'commit'}()`);
        const scope = partner.scope;
        partner.scope = null;
        if (rollback) {
          scope.object.rollback();
          // Its saves in the scope were undone: the customer reads modified again; a deletion
          // there was undone: d reads stored again.
          if (scope.served) partner.dirty = true;
          if (scope.deleted) partner.dDeleted = false;
          if (scope.checkedOut) undoneCheckOut(scope);
        } else {
          scope.object.commit();
          if (scope.served) partner.server = scope.pending;
          if (scope.deleted) partner.dStored = false;
        }
      } else if (what === 'started') {
        // A save() in code the function starts (a callback it registers, a helper it calls) is
        // its own work: in its scope while one is open, as with none otherwise.
        const kind = pick(Object.keys(starts));
        log.push(`u.city = '${value}', save() in ${kind}`);
        u.city = value;
        partner.dirty = true;
        let ok = true;
        await starts[kind](() => {
          try {
            u.save();
          } catch (e) {
            ok = false;
          }
        });
        ended(ok, value);
      } else if (what === 'yield') {
        log.push('await');
        await null;
      } else {
        log.push(`u.city = '${value}', ${what}`);
        u.city = value;
        partner.dirty = true;
        if (what === 'save') {
          let ok = true;
          try {
            u.save();
          } catch (e) {
            ok = false;
          }
          ended(ok, value);
          await null;
        } else {
          await saveAsync(value, what === 'on its way' ? 1 + Math.floor(random() * 3) : 0);
        }
      }
      check(u.isModified, partner.dirty, `the customer's isModified after "${log[log.length - 1]}"`);
      check(partner.d.isDeleted, partner.dDeleted, `d's isDeleted after "${log[log.length - 1]}"`);
    }
    if (partner.scope) {
      endInner();
      const scope = partner.scope;
      partner.scope = null;
      if (scope.checkedOut) {
        log.push('its scope.rollback() at its end');
        scope.object.rollback();
        if (scope.served) partner.dirty = true;
        if (scope.deleted) partner.dDeleted = false;
        undoneCheckOut(scope);
      } else {
        log.push('its scope.commit() at its end');
        scope.object.commit();
        if (scope.served) partner.server = scope.pending;
        if (scope.deleted) partner.dStored = false;
      }
      check(partner.d.isDeleted, partner.dDeleted, 'd\'s isDeleted after its scope ended');
    }
  };

  const runSeed = async (seed, log, partner) => {
    const random = generator(seed);
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (JSON.stringify(actual) !== JSON.stringify(expected))
        throw new Error(`${what}: ${JSON.stringify(actual)}, the model says ${JSON.stringify(expected)}`);
    };
    const from = lastSeq();

    // The scope the order is made in, when the seed makes it in one. model.scope is the scope
    // open now, or null: every save prepared while it is open goes in it.
    const inScope = random() < 0.5;
    const model = current.model = {
      local: null,
      // What the order knows the server holds of its fields: its edits send what differs.
      stored: null,
      // What a transactional server holds once its transactions end: the order's fields, and
      // each line's item (null: no row).
      server: { order: null, lines: new Map() },
      refused: false,
      // The order's own status: new (not on the server as far as it knows) and modified.
      orderNew: true,
      ownDirty: false,
      // The outcome of the order's last save that finished.
      lastOutcome: 'saved',
      // Saves of the row not yet awaited, the order's and the second object's: { promise,
      // number, prepared, finished, nothing, values, sent, lines, scope, expected, other }.
      line: [],
      scope: null,
    };
    const openScope = mine => ({ object: new TransactionScope(), mine, served: [], writes: [], storedBefore: undefined });
    if (inScope) {
      model.scope = openScope(true);
      log.push('new TransactionScope() (the order is made in it)');
    }

    const o = new demoOrder();
    o.number = `N${seed}`;
    o.customer = 'C0';
    // Each line: { record, item, state: 'new' | 'stored', dirty, deleted, pending (its deletion
    // still to be sent), sentOnce }.
    const lines = [];
    const newLine = item => {
      const l = o.lines.add();
      l.item = item;
      l.quantity = 1;
      lines.push({ record: l, item, state: 'new', dirty: false, deleted: false, pending: false, sentOnce: false });
    };
    newLine('first');
    newLine('second');
    model.local = { number: o.number, customer: o.customer };

    const copy = values => ({ ...values });
    const differs = (a, b) => fields.some(f => a[f] !== b[f]);
    const live = () => lines.filter(l => !l.deleted);
    const linesModified = () => live().some(l => l.state === 'stored' && l.dirty) || lines.some(l => l.pending);
    const linesChanged = () => linesModified() || live().some(l => l.state === 'new');
    const orderChanged = () => model.orderNew || model.ownDirty || linesChanged();
    // What a save prepared now sends of the lines.
    const pendingLines = () => ({
      adds: live().filter(l => l.state === 'new').map(l => ({ l, item: l.item })),
      edits: live().filter(l => l.state === 'stored' && l.dirty).map(l => ({ l, item: l.item })),
      deletes: lines.filter(l => l.pending),
    });
    const onItsWay = () => [...model.line].reverse().find(s => !s.other && s.prepared && !s.finished);
    const prepare = save => {
      save.prepared = true;
      // A save goes in the scope its caller had open when it was made, while that scope is
      // still open (save() and the first save are made and prepared at once).
      const calledIn = 'calledIn' in save ? save.calledIn : model.scope;
      save.scope = calledIn && calledIn === model.scope ? model.scope : null;
      if (save.other) return;
      save.values = copy(model.local);
      save.added = model.orderNew;
      save.sent = fields.filter(f => save.added || !model.stored || save.values[f] !== model.stored[f]);
      save.lines = pendingLines();
      save.dirtyAtPrepare = model.ownDirty;
    };
    // The server's writes of a served save (or of its part written), where they go: the scope's
    // transaction it was prepared in, or the server at once.
    const write = (save, writes) => {
      if (save.scope) save.scope.writes.push(...writes);
      else writes.forEach(apply);
    };
    const apply = w => {
      if (w.order) model.server.order = { ...(model.server.order || {}), ...w.order };
      else model.server.lines.set(w.l, w.item);
    };
    const orderWrite = save => ({ order: Object.fromEntries(save.sent.map(f => [f, save.values[f]])) });
    // The order's part of a served save (or the part written of one refused part-way).
    const served = (save, part) => {
      if (save.scope && save.scope.storedBefore === undefined) save.scope.storedBefore = model.stored && copy(model.stored);
      model.stored = copy(save.values);
      const writes = [orderWrite(save)];
      for (const l of part.deletes) {
        l.pending = false;
        writes.push({ l, item: null });
      }
      for (const { l, item } of [...part.adds, ...part.edits]) {
        if (l.state === 'new') {
          l.state = 'stored';
          l.sentOnce = true;
        }
        l.dirty = l.item !== item;
        writes.push({ l, item });
      }
      write(save, writes);
      model.orderNew = false;
      model.ownDirty = differs(model.local, save.values) || linesChanged();
      if (save.scope) save.scope.served.push({ ...save, lines: part });
    };
    // A save finishes: served or refused, as refusals are now.
    const finish = save => {
      save.finished = true;
      if (save.other) {
        save.expected = model.refused ? refusal : 'saved';
        if (!model.refused) write(save, [{ order: { number: save.value } }]);
        return;
      }
      if (save.nothing) {
        save.expected = model.lastOutcome;
        return;
      }
      if (model.refused) {
        // Put back as it was when prepared, keeping what was edited since.
        save.expected = refusal;
        model.ownDirty = save.dirtyAtPrepare || differs(model.local, save.values) || linesChanged();
      } else {
        save.expected = 'saved';
        served(save, save.lines);
      }
      model.lastOutcome = save.expected;
    };
    // The lined-up saves finish in order: those not prepared send what the record holds now, or
    // nothing when it is unchanged then.
    const finishLine = () => {
      for (const save of model.line) {
        if (save.finished) continue;
        if (!save.prepared) {
          if (!save.other && !orderChanged()) save.nothing = true;
          else prepare(save);
        }
        finish(save);
      }
    };
    const checkState = what => {
      check([o.isModified, o.isChanged],
            [(!model.orderNew && model.ownDirty) || linesModified(), orderChanged()],
            `the order's isModified and isChanged ${what}`);
    };
    const awaitAll = async () => {
      finishLine();
      const pending = model.line;
      model.line = [];
      const outcomes = await Promise.allSettled(pending.map(s => s.promise));
      outcomes.forEach((outcome, i) => {
        const got = outcome.status === 'fulfilled' ? 'saved' : String(outcome.reason.message || outcome.reason);
        check(got, pending[i].expected, `the outcome of saveAsync #${pending[i].number}`);
      });
      if (pending.some(s => !s.other)) checkState(`once saves up to #${pending[pending.length - 1].number} settled`);
    };
    // The end of the scope open now: every lined-up save finishes first; a rollback then undoes
    // the saves that completed in it, a commit makes its writes the server's.
    const endScope = rollback => {
      const scope = model.scope;
      // The scope's end runs the row's line first when a save in it belongs to the scope: one
      // made while the scope was open, or one of the order made in the scope. Saves made before
      // it opened are none of its business and stay on their way.
      const mine = model.line.some(s => !s.finished && (s.calledIn === scope || (scope.mine && !s.other)));
      if (mine) finishLine();
      model.scope = null;
      if (rollback) scope.object.rollback();
      else scope.object.commit();
      if (!rollback) scope.writes.forEach(apply);
      else if (scope.served.length) undoScope(scope);
      if (model.line.every(s => s.finished))
        checkState(`after the scope's ${rollback ? 'rollback' : 'commit'}`);
    };
    const undoScope = scope => {
      if (scope.served.some(s => s.added)) model.orderNew = true;
      else model.ownDirty = true;
      model.stored = scope.storedBefore;
      for (const save of scope.served) {
        for (const { l } of save.lines.adds) {
          l.state = 'new';
          l.dirty = false;
        }
        for (const { l } of save.lines.edits) if (l.state === 'stored') l.dirty = true;
        for (const l of save.lines.deletes) l.pending = true;
      }
      // A line whose add was undone as well was never the server's: no deletion to send.
      for (const l of lines) if (l.state === 'new') l.pending = false;
    };

    o.save();
    {
      const first = { number: 0, values: null, nothing: false };
      prepare(first);
      finish(first);
    }
    check(model.lastOutcome, 'saved', 'the first save');
    checkState('after the first save');
    let saves = 0;

    const operations = [
      [6, 'edit', () => {
        const field = pick(fields);
        const value = pick(['a', 'b', 'c', 'd'].filter(v => v !== model.local[field]));
        log.push(`o.${field} = '${value}'`);
        o[field] = value;
        model.local[field] = value;
        model.ownDirty = true;
      }],
      [5, 'saveAsync', async () => {
        const mode = pick(['at once', 'later', 'at the end']);
        const number = ++saves;
        log.push(`saveAsync #${number}, awaited ${mode}`);
        const ready = model.line.every(s => s.finished);
        // Behind saves not settled yet, with nothing left to send: finished at once.
        const nothing = ready && model.line.length > 0 && !orderChanged();
        const save = { promise: o.saveAsync(), number, prepared: false, finished: false, nothing, calledIn: model.scope };
        model.line.push(save);
        if (nothing) finish(save);
        else if (ready) prepare(save);
        if (mode === 'at once') await awaitAll();
      }],
      [2, 'save', () => {
        log.push('save()');
        let got = 'saved';
        try {
          o.save();
        } catch (e) {
          got = String(e.message || e);
        }
        finishLine();
        const save = { number: 0, nothing: false };
        prepare(save);
        finish(save);
        check(got, save.expected, 'the outcome of save()');
        checkState('after save()');
      }],
      [1, 'second object', async () => {
        // Another object of the order's row, as a query reads it: edited and saved behind the
        // order's saves (and ahead of those made after it). Only of an order the server holds.
        if (model.orderNew) return;
        const o2 = demoOrder.select().find(x => x.id === o.id);
        const value = pick(['e', 'f', 'g'].filter(v => v !== o2.number));
        o2.number = value;
        const other = { other: true, value, number: ++saves, prepared: false, finished: false, nothing: false, calledIn: model.scope };
        if (random() < 0.5) {
          log.push(`second object: number = '${value}', saveAsync #${other.number}`);
          const ready = model.line.every(s => s.finished);
          other.promise = o2.saveAsync();
          model.line.push(other);
          if (ready) prepare(other);
        } else {
          log.push(`second object: number = '${value}', save()`);
          let got = 'saved';
          try {
            o2.save();
          } catch (e) {
            got = String(e.message || e);
          }
          finishLine();
          prepare(other);
          finish(other);
          check(got, other.expected, 'the outcome of the second object\'s save()');
        }
      }],
      [1, 'refused part-way', async () => {
        // Inside a scope, every save settled, refusals off: the save() is served for its first
        // writes and refused at the next.
        if (!model.scope || model.refused) return;
        await awaitAll();
        // The other function may start a save while this one waits: none may be on its way
        // when the turns are counted.
        while (partner.inFlight.size) await settlePartner(partner);
        if (!model.scope || model.refused || model.line.length) return;
        const passing = 1 + Math.floor(random() * 3);
        log.push(`save() refused at its write ${passing + 1}`);
        const mark = lastSeq();
        __testWriteTurns(refusal, '0'.repeat(passing) + '1');
        let got = 'saved';
        try {
          o.save();
        } catch (e) {
          got = String(e.message || e);
        } finally {
          __testWriteTurns(refusal, '');
        }
        // Which writes were served, as the server's log says: the model holds the client to it.
        const sent = writePaths.flatMap(p => requests(p, mark)).sort((a, b) => a.seq - b.seq);
        const written = new Set(sent.filter(r => !r.failed).map(r => r.params.ID));
        const refusedAt = sent.findIndex(r => r.failed);
        check([refusedAt === -1 ? sent.length <= passing : refusedAt === passing, written.has(o.id)], [true, true],
              'the writes of the save, in order, the order\'s first');
        const save = { number: 0, nothing: false };
        prepare(save);
        save.finished = true;
        save.expected = refusedAt === -1 ? 'saved' : refusal;
        const part = {
          adds: save.lines.adds.filter(({ l }) => written.has(l.record.id)),
          edits: save.lines.edits.filter(({ l }) => written.has(l.record.id)),
          deletes: save.lines.deletes.filter(l => written.has(l.record.id)),
        };
        served(save, part);
        model.lastOutcome = save.expected;
        check(got, save.expected, 'the outcome of the save() refused part-way');
        checkState('after the save() refused part-way');
      }],
      [2, 'cancel', () => {
        // A new order would leave for good: not modelled.
        if (model.orderNew) return;
        log.push('o.cancel()');
        o.cancel();
        // The last save prepared: one that found nothing to send went nowhere.
        const sending = onItsWay();
        model.local = copy(sending ? sending.values : model.stored);
        model.ownDirty = !!sending || linesChanged();
      }],
      [2, 'add a line', () => {
        const item = pick(['x', 'y', 'z']);
        log.push(`add line ${lines.length} '${item}'`);
        newLine(item);
        model.ownDirty = true;
      }],
      [2, 'edit a line', () => {
        const candidates = live();
        if (!candidates.length) return;
        const l = pick(candidates);
        const item = pick(['p', 'q', 'r'].filter(v => v !== l.item));
        log.push(`line ${lines.indexOf(l)}.item = '${item}'`);
        l.record.item = item;
        l.item = item;
        if (l.state === 'stored') l.dirty = true;
        model.ownDirty = true;
      }],
      [2, 'delete a line', () => {
        // A line whose add is on its way is kept for the next save; not modelled here.
        const sending = model.line.filter(s => !s.other && s.prepared && !s.finished);
        const candidates = live().filter(l => !sending.some(s => s.lines.adds.some(a => a.l === l)));
        if (!candidates.length) return;
        const l = pick(candidates);
        log.push(`delete line ${lines.indexOf(l)}`);
        l.record.delete();
        l.deleted = true;
        l.pending = l.state === 'stored';
        model.ownDirty = true;
      }],
      [2, 'await', async () => {
        log.push('await every save');
        await awaitAll();
      }],
      [1, 'refusals', async () => {
        // In the middle of a line when every save made so far has finished (save() ran them),
        // though their promises have not settled: the next saves of the line meet the switch.
        const midLine = model.line.length > 0 && model.line.every(s => s.finished);
        if (!midLine) await awaitAll();
        // Only the order's saves are modelled against the switch: the other function's are
        // let settle first, so that none of its requests meets the switch half-way.
        if (partner.inFlight.size) {
          if (midLine) return;
          await settlePartner(partner);
        }
        model.refused = !model.refused;
        log.push(`${midLine ? 'in the middle of the line' : 'await every save, then'} refusals ${model.refused ? 'on' : 'off'}`);
        __testWriteRefusal(model.refused ? refusal : '');
      }],
      [1, 'delay', () => {
        const ms = pick([0, 1, 3]);
        log.push(`write delay ${ms} ms`);
        __testWriteDelay(ms);
      }],
      [1, 'commit the scope', () => {
        if (!model.scope) return;
        log.push(`scope.commit() (${model.scope.mine ? 'the order\'s' : 'a later one'})`);
        endScope(false);
      }],
      [1, 'roll back the scope', () => {
        if (!model.scope) return;
        log.push(`scope.rollback() (${model.scope.mine ? 'the order\'s' : 'a later one'})`);
        endScope(true);
      }],
      [1, 'open a scope', () => {
        if (model.scope) return;
        log.push('new TransactionScope()');
        model.scope = openScope(false);
      }],
    ];
    const total = operations.reduce((sum, [weight]) => sum + weight, 0);
    const count = 12 + Math.floor(random() * 16);
    for (let step = 0; step < count; step++) {
      let r = random() * total;
      const [, , run] = operations.find(([weight]) => (r -= weight) < 0);
      await run();
      check(fields.map(f => o[f]), fields.map(f => model.local[f]), `the order's fields after "${log[log.length - 1]}"`);
    }

    // What a transactional server holds against what the model says it holds.
    const ids = new Set([o.id, ...lines.map(l => l.record.id)]);
    const checkServer = what => {
      const { rows, faults } = replay(ids, from);
      check(faults, [], `the server's log (${what})`);
      const order = rows.get(o.id);
      check(order ? fields.map(f => order[dbNames[f]]) : null,
            model.server.order ? fields.map(f => model.server.order[f]) : null, `the order on the server (${what})`);
      check(lines.map(l => (rows.has(l.record.id) ? rows.get(l.record.id).ITEM : null)),
            lines.map(l => (model.server.lines.has(l) ? model.server.lines.get(l) : null)),
            `the lines on the server (${what})`);
    };

    // Everything settles; the server holds what the model says.
    log.push('await every save, then the scope ends, then refusals off');
    await awaitAll();
    partner.stop = true;
    await settlePartner(partner);
    if (model.scope) endScope(false);
    model.refused = false;
    __testWriteRefusal('');
    checkServer('once everything settled');
    log.push('save()');
    o.save();
    {
      const last = { number: 0, nothing: false };
      prepare(last);
      finish(last);
    }
    check([o.isChanged, o.isModified], [false, false], 'the order after the last save');
    checkServer('after the last save');
    // The last save sent every line: each one not deleted as it reads, none deleted.
    check(lines.map(l => model.server.lines.get(l) || null), lines.map(l => (l.deleted ? null : l.item)),
          'the lines on the server at the end');
    // The seed's order leaves the server, so that a query for a second object of it reads as
    // few rows in the thousandth seed as in the first.
    o.delete();
    o.save();
  };

  const only = __testGetEnv('QZ_RECORD_MODEL_SEED');
  // A sanitizer build runs several times slower (__testPatienceMs grows with it): fewer seeds
  // there, so the file still ends well within its ceiling.
  const slowdown = Math.max(1, __testPatienceMs / 30000);
  const count = Number(__testGetEnv('QZ_RECORD_MODEL_SEEDS') || Math.round(200 / slowdown));
  const first = Number(__testGetEnv('QZ_RECORD_MODEL_FIRST') || 1);
  const seeds = only ? [Number(only)] : Array.from({ length: count }, (_, i) => first + i);
  document = App.select().find(a => a.name === 'demo.files') || null;
  for (const seed of seeds) {
    const log = [];
    let partner = null;
    try {
      const from = lastSeq();
      partner = partnerOf(seed);
      // Both started by this caller: the order's function first, up to its first await (its
      // scope, when the seed opens one, is open by then), then the other.
      const order = runSeed(seed, log, partner);
      const other = runPartner(partner);
      const [ordered, othered] = await Promise.allSettled([order, other]);
      if (ordered.status === 'rejected') throw ordered.reason;
      if (othered.status === 'rejected') throw othered.reason;
      const { rows, faults } = replay(new Set([partner.u.id, partner.d.id]), from);
      if (faults.length) throw new Error(`the other function's customer on the server: ${faults.join('; ')}`);
      const held = rows.has(partner.u.id) ? rows.get(partner.u.id).CITY : null;
      if (held !== partner.server)
        throw new Error(`the other function's customer on the server holds ${JSON.stringify(held)}, its model says ${JSON.stringify(partner.server)}`);
      if (rows.has(partner.d.id) !== partner.dStored)
        throw new Error(`the server ${partner.dStored ? 'holds no' : 'still holds the'} customer the other function deleted, its model says ${partner.dStored ? 'stored' : 'deleted'}`);
    } catch (e) {
      if (partner) {
        partner.stop = true;
        log.push(...partner.log.map(op => `(other) ${op}`));
      }
      __testWriteRefusal('');
      __testWriteTurns(refusal, '');
      __testWriteDelay(0);
      if (current.model && current.model.scope) {
        try {
          current.model.scope.object.rollback();
        } catch (ignored) {
          // The seed's failure is the one reported.
        }
      }
      throw new Error(`seed ${seed} failed (replay: QZ_RECORD_MODEL_SEED=${seed}): ${e.message}\n` +
                      log.map((op, i) => `  ${i + 1}. ${op}`).join('\n'));
    } finally {
      __testWriteRefusal('');
      __testWriteDelay(0);
    }
  }
})()
