// A record's state stays true while its saves are on their way: a detail deleted or added, a
// cancel, a scope's end and a save made while a save of the record is still on its way each end
// with the server holding what the user last asked for, and the record telling the truth about
// it. The server answers every record write late, so that each save is still on its way when the
// next operation is made.
//
// Which transaction a save goes in is judged by Node's own AsyncLocalStorage in the same run. A
// TransactionScope is entered as `enterWith` enters a store, for the rest of the callback it
// opens in and what that starts (enterForCallback), so every scope a row opens is entered beside
// it in `oracle` by the same rule, and both flow alike through whatever the host carries; every
// save a row makes asks the oracle for the innermost scope still open in its flow. After each
// row, the write the server logged for each save must be in exactly that scope's transaction (or
// in none), and stand or be undone as that transaction ended.
(async () => {
  const { Customer } = await import('class:Customer');
  const { demoOrder } = await import('class:demoOrder');
  const { Order } = await import('class:Order');
  const { AsyncLocalStorage } = require('async_hooks');
  const { EventEmitter, once } = require('events');
  const fs = require('fs');
  const os = require('os');
  const readline = require('readline');
  const vm = require('vm');
  const http = require('http');
  const crypto = require('crypto');
  const zlib = require('zlib');
  const dns = require('dns');
  const childProcess = require('child_process');
  const timers = require('timers/promises');
  const refusal = 'The record is locked by another user';
  const requests = (path, after) => JSON.parse(__testRequests(path, '', after || 0));
  const city = c => __testStoredValue('DemoCustomer', c.id, 'CITY');
  const item = l => __testStoredValue('DemoOrderLine', l.id, 'ITEM');
  const gone = '<no record>';

  // ---- The oracle -------------------------------------------------------------------------
  const oracle = new AsyncLocalStorage();
  // What the row being run did: the scopes it opened (nodes), the saves it made, and every
  // place the server's transactions disagreed with the nodes as they opened and ended.
  const newBook = () => ({ from: __testRequestCount(), nodes: [], saves: [], faults: [] });
  let book = newBook();
  // How each transaction the oracle knows ended, by its identifier: by its first decisive end.
  // A rollback at any level rolls back at once and ends every level; a commit of an inner level
  // decides nothing; the outermost level's commit commits when no other level is open, and
  // else rolls back and raises. Levels another level rolled back stay in their flows as
  // `doomed` until they end themselves: a save, a query or a scope there raises, a commit of
  // them raises, a rollback does nothing.
  const outcomes = new Map();
  // The transactions of every scope the rows opened, so that a write in one of an earlier row
  // is told from a write in none.
  const scopeTids = new Set();
  const openNode = node => {
    while (node && !node.open && !node.doomed) node = node.parent;
    return node || null;
  };
  const currentNode = () => openNode(oracle.getStore());
  const rolledBackBy = 'The transaction was rolled back by the scope opened at ';
  const notCommitted = 'The transaction was rolled back, not committed: the scope opened at ';
  const R = rolledBackBy, N = notCommitted;
  // What a call told: 'ended', or the start of the message it raised (up to the place).
  const tell = f => {
    try {
      f();
      return 'ended';
    } catch (e) {
      const m = String(e && e.message);
      return [rolledBackBy, notCommitted].find(t => m.startsWith(t)) || m;
    }
  };
  // The server answers the transaction starts 100, 101, ... in the order it reads them.
  const firstTid = 100;
  const end = (node, how) => {
    const before = __testRequestCount();
    const levels = book.nodes.filter(n => n.tid === node.tid && n !== node);
    let expected = [];
    let told = 'ended';
    if (node.doomed) {
      told = how === 'commit' ? rolledBackBy : 'ended';
    } else if (node.open && node.tid !== null) {
      const othersOpen = levels.some(n => n.open);
      if (how === 'rollback' || (!node.parent && othersOpen)) {
        expected = ['rollback'];
        outcomes.set(node.tid, 'rollback');
        for (const n of levels) if (n.open) [n.open, n.doomed] = [false, true];
        if (how === 'commit') told = notCommitted;
      } else if (!node.parent) {
        expected = ['commit'];
        outcomes.set(node.tid, 'commit');
      }
    }
    const got = tell(() => node.scope[how]());
    node.open = false;
    node.doomed = false;
    if (got !== told)
      book.faults.push(`${node.name}'s ${how} told "${got}", where Node's store has it tell "${told}"`);
    if (node.tid === null) return got;
    const sent = ['commit', 'rollback'].flatMap(kind =>
      requests(`/transaction/${kind}`, before).filter(e => e.tid === node.tid).map(() => kind));
    if (JSON.stringify(sent) !== JSON.stringify(expected))
      book.faults.push(`${node.name}'s ${how} sent ${sent.join(' and ') || 'no end'} to the server, ` +
                       `where the levels Node's store names have it send ${expected.join(' and ') || 'none'}`);
    return got;
  };
  // Every scope a row opens: the scope, and beside it the oracle's node, entered alike.
  const open = () => {
    const parent = currentNode();
    const before = __testRequestCount();
    const scope = new TransactionScope();
    const node = { scope, parent, tid: parent ? parent.tid : null, open: true, doomed: false,
                   name: `scope ${book.nodes.length + 1}${parent ? ` (a level of ${parent.name})` : ''}` };
    enterForCallback(oracle, node);
    book.nodes.push(node);
    const starts = requests('/transaction/start');
    const place = starts.findIndex(r => r.seq > before);
    const started = place < 0 ? 0 : starts.length - place;
    if (started !== (parent ? 0 : 1))
      book.faults.push(`${node.name} sent ${started} transaction starts, where Node's store has it ` +
                       `${parent ? `a level of ${parent.name}` : 'start a transaction'}`);
    else if (!parent) scopeTids.add(node.tid = firstTid + place);
    return { commit: () => end(node, 'commit'), rollback: () => end(node, 'rollback') };
  };
  // Every save a row makes: the scope the oracle names where it is asked for, and the span of
  // requests its writes fall in (from the call to its end).
  const labelOf = r => r.name || r.number || r.item || r.id;
  // A save or query called where the oracle names a level another level rolled back raises
  // and sends nothing (refused).
  const track = (how, rec, details, quiet) => {
    const node = currentNode();
    const entry = { how, rec, details, quiet, node, refused: !!(node && node.doomed),
                    from: __testRequestCount(), to: null };
    book.saves.push(entry);
    return entry;
  };
  const save = (rec, ...details) => {
    const entry = track('save()', rec, details, false);
    try {
      return rec.save();
    } finally {
      entry.to = __testRequestCount();
    }
  };
  const savingAsync = quiet => (rec, ...details) => {
    const entry = track('saveAsync', rec, details, quiet);
    const promise = rec.saveAsync();
    const ended = () => { entry.to = __testRequestCount(); };
    entry.settled = promise.then(ended, ended);
    return promise;
  };
  const saveAsync = savingAsync(false);
  // A save with nothing left to send: it must send nothing.
  saveAsync.idle = savingAsync(true);
  // A query of records, which goes in the transaction a save made there would.
  const query = (label, run) => {
    const entry = track('query', { name: label }, [], false);
    try {
      return run();
    } finally {
      entry.to = __testRequestCount();
    }
  };
  const remove = rec => {
    const entry = track('delete', rec, [], false);
    try {
      return rec.delete();
    } finally {
      entry.to = __testRequestCount();
    }
  };
  // The scope the oracle put the last save of a record in ('no scope': none).
  const lastSave = rec => book.saves.filter(s => s.rec === rec).pop();
  const scopeOf = rec => {
    const s = lastSave(rec);
    const n = s && s.node && book.nodes.find(x => !x.parent && x.tid === s.node.tid);
    return n ? n.name : 'no scope';
  };
  // After a row: for each save, the transaction its writes went in and whether they stand, as
  // the server logged them, against what the oracle named. Writes of a record are claimed in
  // the order its saves were made (saves of one row reach the server in that order), each by
  // the first save whose span holds it.
  const judge = async () => {
    await Promise.all(book.saves.map(s => s.settled));
    const byId = new Map();
    for (const path of ['/record/add', '/record/edit', '/record/delete'])
      for (const w of requests(path, book.from)) {
        if (!byId.has(w.params.ID)) byId.set(w.params.ID, []);
        byId.get(w.params.ID).push(w);
      }
    for (const list of byId.values()) list.sort((x, y) => x.seq - y.seq);
    const selects = requests('/record/query/select', book.from);
    const committed = new Set(requests('/transaction/commit', book.from).map(e => e.tid));
    const names = new Map(book.nodes.filter(n => !n.parent && n.tid !== null).map(n => [n.tid, n.name]));
    const inWhat = tid => names.get(tid) || (scopeTids.has(tid) ? `the ended scope transaction ${tid}` : 'no scope');
    const taken = new Set();
    const seen = [...book.faults];
    const named = [];
    book.saves.forEach((s, k) => {
      const what = `${s.how} ${k + 1} (${labelOf(s.rec)})`;
      if (s.how === 'query') {
        const asked = selects.filter(q => q.seq > s.from && q.seq <= s.to);
        seen.push(`${what}: ${asked.length ? `in ${[...new Set(asked.map(q => inWhat(q.tid)))].join(' and ')}` : 'asks nothing'}`);
        named.push(s.refused ? `${what}: asks nothing` : `${what}: in ${s.node ? names.get(s.node.tid) : 'no scope'}`);
        return;
      }
      const writes = [];
      for (const r of [s.rec, ...s.details]) {
        const w = (byId.get(r.id) || []).find(x => !taken.has(x) && x.seq > s.from && x.seq <= s.to);
        if (w) {
          taken.add(w);
          writes.push(w);
        }
      }
      const served = writes.filter(w => !w.failed);
      const outcome = stands => (writes.length && !served.length ? 'refused' : stands ? 'stands' : 'undone');
      seen.push(writes.length
        ? `${what}: in ${[...new Set(writes.map(w => inWhat(w.tid)))].join(' and ')}, ` +
          outcome(served.every(w => !w.tid || committed.has(w.tid)))
        : `${what}: sends nothing`);
      named.push(s.quiet || s.refused
        ? `${what}: sends nothing`
        : `${what}: in ${s.node ? names.get(s.node.tid) : 'no scope'}, ` +
          outcome(!s.node || outcomes.get(s.node.tid) === 'commit'));
    });
    // Every write of the row is a tracked save's.
    for (const list of byId.values())
      for (const w of list)
        if (!taken.has(w)) seen.push(`a write of ${w.params.ID} (request ${w.seq}) no save of the row made`);
    return [seen, named];
  };

  // Temporary files of the rows, each under a name of its own.
  const tempFile = text => {
    const file = require('path').join(os.tmpdir(),
                                      `qz-save-state-${process.pid}-${crypto.randomBytes(8).toString('hex')}.txt`);
    fs.writeFileSync(file, text, { flag: 'wx' });
    return file;
  };

  // The record of that row a query reads again: another object than the one the script holds.
  const readAgain = c => query('read again', () => Customer.select()).find(x => x.id === c.id);
  const sentValue = (request, name) => {
    const field = JSON.parse(request.params.fields).find(f => f.name === name);
    return field && field.value;
  };
  const edits = c => requests('/record/edit').filter(r => r.params.ID === c.id);
  // Whether a record's last write of a path stands on a transactional server: served outside
  // any transaction, or in one that committed (the test server keeps what a rollback undid, so
  // its log tells what a transactional server holds).
  const stands = (path, c) => {
    const w = requests(path).filter(r => r.params.ID === c.id).pop();
    return !!w && !w.failed && (!w.tid || requests('/transaction/commit').some(e => e.tid === w.tid));
  };
  const edited = c => stands('/record/edit', c);
  const added = c => stands('/record/add', c);

  const storedCustomer = name => {
    const c = new Customer();
    c.name = name;
    c.city = 'Start';
    save(c);
    return c;
  };
  const newCustomer = name => {
    const c = new Customer();
    c.name = name;
    return c;
  };
  // An order with its lines l1, l2 and l3 stored.
  const storedOrder = number => {
    const o = new demoOrder();
    o.number = number;
    const lines = ['l1', 'l2', 'l3'].map(name => {
      const l = o.lines.add();
      l.item = name;
      l.quantity = 1;
      return l;
    });
    save(o, ...lines);
    return o;
  };
  const linesOf = o => [0, 1, 2].map(i => o.lines[i]);

  // One async function called twice from one place, by a map or by a loop: the call that opens
  // a scope (the first or the second, as its first statement or after an await) rolls it back
  // once the other call's save (saveAsync or save(), made before or after an await) of another
  // stored record has ended. A scope opened before the first await is entered in the caller's
  // synchronous run, so a call started after it in that run (the second) shares it; opened
  // after an await, or before the other call started, it holds its own call's work only.
  const calledTwice = [];
  for (const caller of ['map', 'loop'])
    for (const scoped of [1, 2])
      for (const opens of ['first', 'after an await'])
        for (const saves of ['saveAsync', 'save()', 'saveAsync after an await']) {
          const shares = scoped === 1 && opens === 'first';
          calledTwice.push({
            name: `one function called twice by a ${caller}: call ${scoped} rolls back a scope opened ` +
                  `${opens === 'first' ? 'as its first statement' : opens}; the other call's ${saves} ` +
                  (shares ? 'shares the scope and is undone' : 'is in no scope and stands'),
            run: async () => {
              const a = storedCustomer(`Twice ${caller} ${scoped} a`);
              const b = storedCustomer(`Twice ${caller} ${scoped} b`);
              let savedNow;
              const saved = new Promise(resolve => { savedNow = resolve; });
              const job = async i => {
                if (i === scoped) {
                  if (opens !== 'first') await null;
                  const scope = open();
                  a.city = 'Rolled back';
                  await saveAsync(a);
                  await saved;
                  scope.rollback();
                  return 'rolled back';
                }
                if (saves === 'saveAsync after an await') await null;
                b.city = 'Saved';
                if (saves === 'save()') save(b);
                else await saveAsync(b);
                savedNow();
                return 'saved';
              };
              let told;
              if (caller === 'map') {
                told = await Promise.all([1, 2].map(job));
              } else {
                const calls = [];
                for (let i = 1; i <= 2; i++) calls.push(job(i));
                told = await Promise.all(calls);
              }
              return [[told, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                      [scoped === 1 ? ['rolled back', 'saved'] : ['saved', 'rolled back'],
                       shares ? 'scope 1' : 'no scope', !shares, shares, false, true]];
            },
          });
        }

  // The shapes code that opens a scope takes: the scope holds everything that code does and
  // starts, after its first await as before it, in every callback it registers and however deep
  // it calls, and nothing of a save made by code started elsewhere (here a timer's callback
  // registered before the scope opened, which saves and then lets the scope go on). Each opener
  // saves `a` before its first await and again after it, then waits for the other save and rolls
  // back: both saves of `a` are undone, the other save stands.
  // TypeScript's helper for an async function compiled for ES2015: a generator driven by promises.
  const __awaiter = function (thisArg, _arguments, P, generator) {
    function adopt(value) { return value instanceof P ? value : new P(function (resolve) { resolve(value); }); }
    return new (P || (P = Promise))(function (resolve, reject) {
      function fulfilled(value) { try { step(generator.next(value)); } catch (e) { reject(e); } }
      function rejected(value) { try { step(generator['throw'](value)); } catch (e) { reject(e); } }
      function step(result) { result.done ? resolve(result.value) : adopt(result.value).then(fulfilled, rejected); }
      step((generator = generator.apply(thisArg, _arguments || [])).next());
    });
  };
  // A coroutine runner of the kind libraries shipped before async functions.
  const co = gen => new Promise((resolve, reject) => {
    const it = gen();
    const go = (method, value) => {
      let r;
      try {
        r = it[method](value);
      } catch (e) {
        return reject(e);
      }
      if (r.done) return resolve(r.value);
      Promise.resolve(r.value).then(v => go('next', v), e => go('throw', e));
    };
    go('next');
  });
  const deep = (n, f) => (n === 0 ? f() : deep(n - 1, f));
  const openScope = () => {
    const scope = open();
    Promise.resolve();  // a promise made by the helper itself
    return scope;
  };
  // A callback of each kind, registered inside the scope, saves `a` the second time.
  const later = {
    setTimeout: f => new Promise(r => setTimeout(() => { f(); r(); }, 1)),
    setInterval: f => new Promise(r => { const t = setInterval(() => { clearInterval(t); f(); r(); }, 1); }),
    setImmediate: f => new Promise(r => setImmediate(() => { f(); r(); })),
    'process.nextTick': f => new Promise(r => process.nextTick(() => { f(); r(); })),
    queueMicrotask: f => new Promise(r => queueMicrotask(() => { f(); r(); })),
    'the library\'s Timer': f => new Promise(r => new Timer(1, function () { this.clear(); f(); r(); }).start()),
  };
  // An async generator whose body opens a scope (after awaiting `late`, a value or a promise that
  // settles later, when given), saves `a` before its first yield and after it, then (once `saved`
  // settles) rolls back.
  const scopingRows = (a, { late = false, saved = null } = {}) => async function* () {
    if (late === 'a value') await null;
    if (late === 'a promise') await new Promise(resolve => setTimeout(resolve, 1));
    const scope = open();
    a.city = 'Rolled back';
    save(a);
    yield 1;
    a.credit = 7;
    await saveAsync(a);
    yield 2;
    await saved;
    scope.rollback();
  };
  const openers = {
    'a native async function': async (a, saved) => {
      const scope = open();
      a.city = 'Rolled back';
      save(a);
      await null;
      a.credit = 7;
      await saveAsync(a);
      await saved;
      scope.rollback();
    },
    'an ES2015 __awaiter function': (a, saved) => __awaiter(this, void 0, void 0, function* () {
      const scope = open();
      a.city = 'Rolled back';
      yield saveAsync(a);
      a.credit = 7;
      save(a);
      yield saved;
      scope.rollback();
    }),
    'a generator coroutine': (a, saved) => co(function* () {
      const scope = open();
      a.city = 'Rolled back';
      yield saveAsync(a);
      a.credit = 7;
      save(a);
      yield saved;
      scope.rollback();
    }),
    'a .then chain': (a, saved) => {
      const scope = open();
      a.city = 'Rolled back';
      save(a);
      return Promise.resolve()
        .then(() => { a.credit = 7; return saveAsync(a); })
        .then(() => saved)
        .then(() => scope.rollback());
    },
    'a plain helper opening the scope': async (a, saved) => {
      const scope = openScope();
      a.city = 'Rolled back';
      save(a);
      await null;
      a.credit = 7;
      await saveAsync(a);
      await saved;
      scope.rollback();
    },
    // The engine calls a thenable's `then` from a job of its own, made where it was awaited (or
    // where a promise was resolved with it).
    'a thenable awaited inside': async (a, saved) => {
      const scope = open();
      a.city = 'Rolled back';
      save(a);
      await { then(resolve) { a.credit = 7; save(a); resolve(); } };
      await saved;
      scope.rollback();
    },
    'a promise resolved with a thenable inside': async (a, saved) => {
      const scope = open();
      a.city = 'Rolled back';
      save(a);
      await new Promise(resolve => resolve({ then(done) { a.credit = 7; saveAsync(a).then(done); } }));
      await saved;
      scope.rollback();
    },
    'calls 700 deep after a promise': async (a, saved) => {
      const scope = open();
      Promise.resolve();
      deep(700, () => { a.city = 'Rolled back'; save(a); });
      await Promise.resolve();
      await deep(700, () => { a.credit = 7; return saveAsync(a); });
      await saved;
      scope.rollback();
    },
    // The body runs its first step in the consumer's run, so the scope it opens there is the
    // consumer's too, and every later step the consumer asks for is in it.
    'an async generator consumed by for await': async (a, saved) => {
      for await (const row of scopingRows(a, { saved })()) void row;
    },
    'an async generator stepped from a timer registered in the scope': async (a, saved) => {
      const it = (async function* () {
        const scope = open();
        a.city = 'Rolled back';
        save(a);
        yield 1;
        a.credit = 7;
        save(a);
        await saved;
        scope.rollback();
      })();
      await it.next();
      await new Promise(r => setTimeout(() => it.next().then(r), 1));
    },
  };
  for (const [kind, after] of Object.entries(later))
    openers[`${kind} started inside`] = async (a, saved) => {
      const scope = open();
      a.city = 'Rolled back';
      save(a);
      await after(() => { a.credit = 7; save(a); });
      await saved;
      scope.rollback();
    };
  const shapes = Object.entries(openers).map(([shape, opener], n) => ({
    name: `${shape}: the scope holds its work before and after its first await, not a save of a timer registered before it`,
    run: async () => {
      const a = storedCustomer(`Shape ${n} a`);
      const b = storedCustomer(`Shape ${n} b`);
      let savedNow;
      const saved = new Promise(resolve => { savedNow = resolve; });
      setTimeout(() => {
        b.city = 'Saved';
        save(b);
        savedNow();
      }, 0);
      await opener(a, saved);
      return [[edited(a), a.isModified, a.credit, scopeOf(a), edited(b), b.isModified, scopeOf(b)],
              [false, true, 7, 'scope 1', true, false, 'no scope']];
    },
  }));

  // Pieces of code started side by side, one opening a scope: what of the other joins it is what
  // shares the flow the scope was entered in.
  const opensAt = [['as its first statement', false], ['after an await', true]];
  let consumerSave;  // the consumer's own save, in the async generator rows
  const sideBySide = [
    ...[['setTimeout', f => setTimeout(f, 0)], ['setImmediate', f => setImmediate(f)],
        ['the library\'s Timer', f => new Timer(1, function () { this.clear(); f(); }).start()]]
      .flatMap(([kind, start]) => [false, true].map(promise => ({
        name: `two ${kind} callbacks: the one opening a scope${promise ? ' and making a promise' : ''} does not take the other's save()`,
        run: async () => {
          const a = storedCustomer(`Side ${kind} ${promise} a`);
          const b = storedCustomer(`Side ${kind} ${promise} b`);
          let scope;
          await new Promise(done => {
            let left = 2;
            start(() => {
              scope = open();
              a.city = 'Rolled back';
              save(a);
              if (promise) Promise.resolve(1).then(() => {});
              if (--left === 0) done();
            });
            start(() => {
              b.city = 'Saved';
              save(b);
              if (--left === 0) done();
            });
          });
          scope.rollback();
          return [[edited(a), a.isModified, edited(b), b.isModified, scopeOf(b)], [false, true, true, false, 'no scope']];
        },
      }))),
    // A runner steps a generator's first step inside the call that starts it: a scope opened there
    // is entered in the caller's synchronous run, so the caller's save() after the call is in it.
    ...[['an ES2015 __awaiter function', f => __awaiter(this, void 0, void 0, f)], ['a generator coroutine', co],
        ['a generator stepped by hand', f => { const it = f(); return it.next().value.then(() => { it.next(); }); }]]
      .map(([runner, run]) => ({
        name: `${runner} that opens a scope in its first step: the caller's save() later in the same synchronous run shares it and is undone`,
        run: async () => {
          const a = storedCustomer(`First step ${runner} a`);
          const b = storedCustomer(`First step ${runner} b`);
          let release;
          const hold = new Promise(resolve => { release = resolve; });
          const scoped = run(function* () {
            const scope = open();
            a.city = 'Rolled back';
            save(a);
            yield hold;
            a.credit = 7;
            save(a);
            scope.rollback();
          });
          b.city = 'Saved';
          save(b);
          release();
          await scoped;
          return [[edited(a), a.isModified, a.credit, edited(b), b.isModified, scopeOf(b)],
                  [false, true, 7, false, true, 'scope 1']];
        },
      })),
    // An async generator's body runs each step in the flow of the code that asks for it: a scope
    // its first step opens is entered in the consumer's run and holds the consumer and the later
    // steps; one the body opens after an await of its own is entered in that await's
    // continuation only, so the consumer's save between the steps, and the later steps the
    // consumer asks for, are in the consumer's flow, which has no scope.
    ...[false, 'a value', 'a promise'].flatMap(late => [
      ['for await', async it => {
        for await (const v of { [Symbol.asyncIterator]: () => it }) if (v === 1) consumerSave();
      }],
      ['next() from a timer', async it => {
        await it.next();
        consumerSave();
        await new Promise(r => setTimeout(() => it.next().then(() => it.next()).then(r), 1));
      }],
    ].map(([consumer, consume]) => ({
      name: `an async generator opening a scope ${late ? `after its body awaited ${late}` : 'in its first step'}, ` +
            `consumed by ${consumer}: ` +
            (late ? 'the consumer\'s save() and the body\'s save after its first yield are in no scope and stand'
                  : 'the consumer\'s save() and every later step share the scope and are undone'),
      run: async () => {
        const a = storedCustomer(`Async generator ${late} ${consumer} a`);
        const b = storedCustomer(`Async generator ${late} ${consumer} b`);
        consumerSave = () => { b.city = 'Saved'; save(b); };
        await consume(scopingRows(a, { late })());
        const held = !late;
        return [[edited(a), a.isModified, a.credit, scopeOf(a), edited(b), b.isModified, scopeOf(b)],
                [!held, true, 7, held ? 'scope 1' : 'no scope', !held, held, held ? 'scope 1' : 'no scope']];
      },
    }))),
    {
      // A step asked for by a timer registered before the scope runs in the timer's flow.
      name: 'an async generator stepped inside a scope and then by a timer from outside: the timer\'s step is not the scope\'s work',
      run: async () => {
        const a = storedCustomer('Async generator outside a');
        const b = storedCustomer('Async generator outside b');
        const it = (async function* () {
          yield 1;
          yield 2;
          a.city = 'Saved';
          save(a);
          yield 3;
        })();
        let step;
        const stepped = new Promise(resolve => { step = resolve; });
        setTimeout(() => it.next().then(step), 0);
        await it.next();
        const scope = open();
        b.city = 'Rolled back';
        save(b);
        await it.next();
        await stepped;
        scope.rollback();
        return [[edited(a), a.isModified, scopeOf(a), edited(b), b.isModified], [true, false, 'no scope', false, true]];
      },
    },
    {
      // The generator opens none: its steps are the work of the code that asks for them.
      name: 'an async generator consumed inside a scope: its saves are the scope\'s, and after the scope ended they stand',
      run: async () => {
        const a = storedCustomer('Async generator inside a');
        const c = storedCustomer('Async generator inside c');
        const it = (async function* () {
          a.city = 'Rolled back';
          save(a);
          yield 1;
          await null;
          a.credit = 7;
          await saveAsync(a);
          yield 2;
          c.city = 'Saved';
          save(c);
        })();
        const scope = open();
        await it.next();
        await it.next();
        scope.rollback();
        await it.next();
        return [[edited(a), a.isModified, a.credit, edited(c), c.isModified], [false, true, 7, true, false]];
      },
    },
    {
      // It opened the scope in its caller's run and returned with it open: what the caller does
      // next is in the scope, as in Node's store entered there.
      name: 'an async function that opens a scope and returns without an await: the caller\'s save() after it shares the scope',
      run: async () => {
        const a = storedCustomer('Returns a');
        const b = storedCustomer('Returns b');
        const scoped = async () => {
          const scope = open();
          a.city = 'Rolled back';
          save(a);
          return scope;
        };
        const opened = scoped();
        b.city = 'Undone';
        save(b);
        (await opened).rollback();
        return [[edited(a), a.isModified, edited(b), b.isModified, scopeOf(b)], [false, true, false, true, 'scope 1']];
      },
    },
    ...opensAt.map(([opens, late]) => ({
      name: `a thenable awaited by the code that started a function opening a scope ${opens}: ` +
            `its then's save() ${late ? 'is in no scope and stands' : 'shares the scope and is undone'}`,
      run: async () => {
        const a = storedCustomer(`Thenable ${opens} a`);
        const b = storedCustomer(`Thenable ${opens} b`);
        let opened, release;
        const isOpen = new Promise(resolve => { opened = resolve; });
        const hold = new Promise(resolve => { release = resolve; });
        const scoped = (async () => {
          if (late) await null;
          const scope = open();
          a.city = 'Rolled back';
          save(a);
          opened();
          await hold;
          scope.rollback();
        })();
        await isOpen;
        await { then(resolve) { b.city = 'Saved'; save(b); resolve(); } };
        release();
        await scoped;
        return [[edited(a), a.isModified, edited(b), b.isModified, scopeOf(b)],
                [false, true, late, !late, late ? 'no scope' : 'scope 1']];
      },
    })),
    ...opensAt.map(([opens, late]) => ({
      name: `two classes' async run() called from one place, the first opening a scope ${opens} and rolling it back: ` +
            `the other's save() ${late ? 'is in no scope and stands' : 'shares the scope and is undone'}`,
      run: async () => {
        const a = storedCustomer(`Run ${opens} a`);
        const b = storedCustomer(`Run ${opens} b`);
        let savedNow, opened;
        const saved = new Promise(resolve => { savedNow = resolve; });
        const isOpen = new Promise(resolve => { opened = resolve; });
        class Opening {
          async run() {
            if (late) await null;
            const scope = open();
            opened();
            a.city = 'Rolled back';
            await saveAsync(a);
            await saved;
            scope.rollback();
            return 'rolled back';
          }
        }
        class Saving {
          async run() {
            // While the scope is open.
            await isOpen;
            b.city = 'Saved';
            save(b);
            savedNow();
            return 'saved';
          }
        }
        const told = await Promise.all([new Opening(), new Saving()].map(o => o.run()));
        return [[told, edited(a), a.isModified, edited(b), b.isModified, scopeOf(b)],
                [['rolled back', 'saved'], false, true, late, !late, late ? 'no scope' : 'scope 1']];
      },
    })),
  ];
  // Each row: what it does while the writes wait, and what must hold once all has settled.
  const rows = [
    {
      name: 'a detail deleted while the master\'s save is on its way is deleted by the next saveAsync',
      run: async () => {
        const o = storedOrder('D-1');
        const [l1, l2, l3] = linesOf(o);
        l1.delete();
        const first = saveAsync(o, l1, l2, l3);
        l2.delete();
        await Promise.all([first, saveAsync(o, l1, l2, l3)]);
        return [[item(l1), item(l2), item(l3), o.isModified], [gone, gone, 'l3', false]];
      },
    },
    {
      name: 'a detail deleted while the master\'s save is on its way is deleted by the next save()',
      run: async () => {
        const o = storedOrder('D-2');
        const [l1, l2, l3] = linesOf(o);
        l1.delete();
        const first = saveAsync(o, l1, l2, l3);
        l2.delete();
        save(o, l1, l2, l3);
        await first;
        return [[item(l1), item(l2), item(l3), o.isModified], [gone, gone, 'l3', false]];
      },
    },
    {
      name: 'a new line deleted while its add is on its way is deleted by the next save',
      run: async () => {
        const o = storedOrder('D-3');
        const l4 = o.lines.add();
        l4.item = 'l4';
        const add = saveAsync(o, l4);
        l4.delete();
        await add;
        const pending = o.isModified;
        await saveAsync(o, l4);
        return [[pending, item(l4), o.isModified], [true, gone, false]];
      },
    },
    {
      name: 'cancel() while a save is on its way keeps what the save sends',
      run: async () => {
        const c = storedCustomer('Cancel 1');
        c.city = 'A';
        const saved = saveAsync(c);
        c.cancel();
        const after = [c.city, c.isModified];
        await saved;
        c.credit = 7;
        await saveAsync(c);
        return [[after, city(c), c.city, c.isModified], [['A', true], 'A', 'A', false]];
      },
    },
    {
      name: 'cancel() while a save is on its way drops only the edit made since',
      run: async () => {
        const c = storedCustomer('Cancel 2');
        c.city = 'A';
        const saved = saveAsync(c);
        c.city = 'B';
        c.cancel();
        const after = c.city;
        await saved;
        return [[after, city(c), c.city, c.isModified], ['A', 'A', 'A', false]];
      },
    },
    {
      name: 'cancel() while the add of a new record is on its way keeps the record and its values',
      run: async () => {
        const c = new Customer();
        c.name = 'Cancel 3';
        c.city = 'C';
        const add = saveAsync(c);
        c.cancel();
        await add;
        c.credit = 5;
        await saveAsync(c);
        return [[c.isNew, __testStoredValue('DemoCustomer', c.id, 'NAME'), city(c), c.city],
                [false, 'Cancel 3', 'C', 'C']];
      },
    },
    {
      name: 'a scope\'s commit reaches the server after the saves made inside it',
      run: async () => {
        const scope = open();
        const c = storedCustomer('Scope 1');
        c.city = 'In scope';
        const first = saveAsync(c);
        c.city = 'Still in scope';
        const second = saveAsync(c);
        scope.commit();
        await Promise.all([first, second]);
        const edit = requests('/record/edit').filter(r => r.params.ID === c.id).pop();
        const end = requests('/transaction/commit').pop();
        return [[edit.seq < end.seq, edit.tid, city(c)], [true, end.tid, 'Still in scope']];
      },
    },
    {
      name: 'a scope\'s rollback reaches the server after the saves made inside it',
      run: async () => {
        const scope = open();
        const c = storedCustomer('Scope 2');
        c.city = 'In scope';
        const first = saveAsync(c);
        c.city = 'Still in scope';
        const second = saveAsync(c);
        scope.rollback();
        await Promise.all([first, second]);
        const edit = requests('/record/edit').filter(r => r.params.ID === c.id).pop();
        const end = requests('/transaction/rollback').pop();
        return [[edit.seq < end.seq, edit.tid], [true, end.tid]];
      },
    },
    {
      name: 'a line added while the master\'s save is on its way leaves the master modified, and the next save adds it',
      run: async () => {
        const o = storedOrder('A-1');
        o.number = 'A-1 edited';
        const first = saveAsync(o);
        const l4 = o.lines.add();
        l4.item = 'l4';
        l4.quantity = 1;
        await first;
        const settled = [o.isModified, o.isChanged, item(l4)];
        await saveAsync(o, l4);
        return [[settled, item(l4), o.isModified, o.isChanged], [[true, true, gone], 'l4', false, false]];
      },
    },
    {
      name: 'a record made in a scope and saved after commit() writes in no finished scope\'s transaction',
      run: async () => {
        const scope = open();
        const a = new Customer();
        a.name = 'After commit';
        a.city = 'In scope';
        save(a);
        scope.commit();
        const committed = requests('/transaction/commit').pop().tid;
        a.city = 'After';
        save(a);
        const after = requests('/record/edit').filter(r => r.params.ID === a.id).pop();
        return [[after.tid === committed, a.isModified, a.city, city(a)], [false, false, 'After', 'After']];
      },
    },
    {
      name: 'after rollback() the records whose saves it undid read changed with their values, and the next save sends them again',
      run: async () => {
        const refusal = 'The record is locked by another user';
        const adds = c => requests('/record/add').filter(r => r.params.ID === c.id);
        const scope = open();
        const made = name => {
          const c = new Customer();
          c.name = name;
          c.city = 'Start';
          save(c);
          return c;
        };
        const served = made('Rolled back 1');
        const refused = made('Rolled back 2');
        served.city = 'Served';
        refused.city = 'Refused';
        __testWriteTurns(refusal, '01');
        save(served);
        let message = '';
        try {
          save(refused);
        } catch (e) {
          message = e.message;
        }
        const saved = [served.isChanged, refused.isChanged];
        scope.rollback();
        // Their adds were undone with the rest: new again, with every value they hold.
        const after = [served.isChanged, served.isNew, served.city, refused.isChanged, refused.isNew, refused.city];
        const before = adds(served).length;
        save(served);
        const again = adds(served);
        const sent = JSON.parse(again[again.length - 1].params.fields).find(f => f.name === 'CITY');
        return [[message, saved, after, again.length - before, sent && sent.value, served.isChanged, city(served)],
                [refusal, [false, true], [true, true, 'Served', true, true, 'Refused'], 1, 'Served', false, 'Served']];
      },
    },
    {
      name: 'two objects of one row: a save() of the second waits for the saveAsync of the first, 20 of 20 runs',
      run: async () => {
        const kept = [];
        for (let run = 0; run < 20; run++) {
          const c = storedCustomer(`Two objects ${run}`);
          c.city = 'Older';
          const p = saveAsync(c);
          const c2 = readAgain(c);
          c2.city = 'Newer';
          save(c2);
          await p;
          kept.push(city(c));
        }
        return [kept, Array(20).fill('Newer')];
      },
    },
    {
      name: 'two objects of one row: two saveAsync reach the server in call order, 20 of 20 runs',
      run: async () => {
        const kept = [];
        for (let run = 0; run < 20; run++) {
          const c = storedCustomer(`Two saves ${run}`);
          c.city = 'Older';
          const p = saveAsync(c);
          const c2 = readAgain(c);
          c2.city = 'Newer';
          const p2 = saveAsync(c2);
          await Promise.all([p, p2]);
          kept.push([city(c), c2.isModified]);
        }
        return [kept, Array(20).fill(['Newer', false])];
      },
    },
    {
      name: 'a save refused at its third write inside a scope keeps the two written; the retry sends only the rest, once',
      run: async () => {
        const o = storedOrder('R-1');
        const scope = open();
        o.number = 'R-1 edited';
        const [l4, l5] = ['l4', 'l5'].map(name => {
          const l = o.lines.add();
          l.item = name;
          l.quantity = 1;
          return l;
        });
        __testWriteTurns(refusal, '001');
        let message = '';
        try {
          save(o, l4, l5);
        } catch (e) {
          message = e.message;
        }
        const refused = [o.isModified, l4.isNew, l5.isNew];
        save(o, l4, l5);
        scope.commit();
        // Served adds: the refused one changed nothing.
        const adds = l => requests('/record/add').filter(r => r.params.ID === l.id && !r.failed).length;
        return [[message, refused, adds(l4), adds(l5), __testStoredValue('DemoOrder', o.id, 'NUMBER'),
                 item(l4), item(l5), o.isModified],
                [refusal, [true, false, true], 1, 1, 'R-1 edited', 'l4', 'l5', false]];
      },
    },
    {
      name: 'a save refused part-way inside a scope, then cancel(): the server holds what the client shows',
      run: async () => {
        const o = storedOrder('R-2');
        const scope = open();
        o.number = 'R-2 edited';
        const l4 = o.lines.add();
        l4.item = 'l4';
        l4.quantity = 1;
        const l5 = o.lines.add();
        l5.item = 'l5';
        l5.quantity = 1;
        __testWriteTurns(refusal, '001');
        try {
          save(o, l4, l5);
        } catch (e) {
          // The refusal.
        }
        o.cancel();
        scope.commit();
        return [[__testStoredValue('DemoOrder', o.id, 'NUMBER'), item(l4)], [o.number, 'l4']];
      },
    },
    {
      name: 'o.lines.add(); o.cancel() leaves the order modified, and its next save adds the line',
      run: async () => {
        const o = storedOrder('C-1');
        const l4 = o.lines.add();
        l4.item = 'l4';
        l4.quantity = 1;
        o.cancel();
        const after = [o.isModified, o.isChanged];
        save(o, l4);
        return [[after, item(l4), o.isModified], [[true, true], 'l4', false]];
      },
    },
    {
      name: 'a stored record read by a query inside a scope saves in it; after rollback() it reads modified and is sent again',
      run: async () => {
        const c = storedCustomer('Read in scope');
        const scope = open();
        const r = readAgain(c);
        r.city = 'In scope';
        save(r);
        const inScope = edits(c).pop();
        scope.rollback();
        const rolledBack = requests('/transaction/rollback').pop();
        const after = [r.isModified, r.city];
        save(r);
        const again = edits(c).pop();
        return [[inScope.tid === rolledBack.tid, after, sentValue(again, 'CITY'), again.tid === rolledBack.tid, r.isModified],
                [true, [true, 'In scope'], 'In scope', false, false]];
      },
    },
    {
      name: 'a stored record reached as the lookup of an order read in a scope saves in it; after rollback() it is sent again',
      run: async () => {
        const c = storedCustomer('Lookup in scope');
        const stored = new Order();
        stored.number = 'L-1';
        stored.customer = c;
        save(stored);
        const scope = open();
        const lc = query('orders', () => Order.select()).find(x => x.id === stored.id).customer;
        const other = lc !== c;
        lc.city = 'Via lookup';
        save(lc);
        const inScope = edits(c).pop();
        scope.rollback();
        const rolledBack = requests('/transaction/rollback').pop();
        const after = lc.isModified;
        save(lc);
        const again = edits(c).pop();
        return [[other, inScope.tid === rolledBack.tid, after, sentValue(again, 'CITY'), lc.isModified],
                [true, true, true, 'Via lookup', false]];
      },
    },
    {
      name: 'a record made in a scope that has ended saves in the scope open at the save',
      run: async () => {
        const first = open();
        const a = new Customer();
        a.name = 'Made in an ended scope';
        a.city = 'First';
        save(a);
        first.commit();
        const later = open();
        a.city = 'Later';
        save(a);
        const inLater = edits(a).pop();
        later.rollback();
        const laterTid = requests('/transaction/rollback').pop().tid;
        const after = [a.isModified, a.city];
        save(a);
        return [[inLater.tid === laterTid, after, city(a), a.isModified], [true, [true, 'Later'], 'Later', false]];
      },
    },
    // Two async functions started one after the other in one synchronous run, one opening a
    // scope: opened as its first statement, the scope is entered in that run and the function
    // started after it shares it; opened after an await, it holds its own function's
    // continuation only, and the other's work goes in transactions of its own.
    ...opensAt.flatMap(([opens, late]) => [
      {
        name: `a scope opened ${opens} by one function and rolled back: the awaited saveAsync of another started after it ` +
              (late ? 'stands' : 'shares it and is undone'),
        run: async () => {
          const a = storedCustomer(`Two 1a ${opens}`);
          const b = storedCustomer(`Two 1b ${opens}`);
          let saved;
          const other = async () => {
            b.city = 'Saved';
            await saveAsync(b);
            return 'saved';
          };
          const scoped = async () => {
            if (late) await null;
            const scope = open();
            a.city = 'Rolled back';
            await saveAsync(a);
            await saved;
            scope.rollback();
          };
          const first = scoped();
          saved = other();
          const [, told] = await Promise.all([first, saved]);
          return [[told, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  ['saved', late ? 'no scope' : 'scope 1', late, !late, false, true]];
        },
      },
      {
        name: `a scope opened ${opens} by one function and rolled back: the save() of another started after it ` +
              (late ? 'stands' : 'shares it and is undone'),
        run: async () => {
          const a = storedCustomer(`Two 2a ${opens}`);
          const b = storedCustomer(`Two 2b ${opens}`);
          const scoped = async () => {
            if (late) await null;
            const scope = open();
            a.city = 'Rolled back';
            await saveAsync(a);
            scope.rollback();
          };
          const other = async () => {
            b.city = 'Saved';
            save(b);
            return 'saved';
          };
          const first = scoped();
          const told = await other();
          await first;
          return [[told, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  ['saved', late ? 'no scope' : 'scope 1', late, !late, false, true]];
        },
      },
      {
        name: `a saveAsync of another function on its way at the rollback of a scope opened ${opens}: ` +
              (late ? 'saved when it fulfils' : 'sent in the scope before its end, and undone'),
        run: async () => {
          const a = storedCustomer(`Two 3a ${opens}`);
          const b = storedCustomer(`Two 3b ${opens}`);
          let onItsWay, opened;
          const isOpen = new Promise(resolve => { opened = resolve; });
          const scoped = async () => {
            if (late) await null;
            const scope = open();
            opened();
            a.city = 'Rolled back';
            save(a);
            await null;
            // The other function's save has been asked for and waits for its answer.
            scope.rollback();
          };
          const other = async () => {
            // Apart from the scope, it asks for its save while the scope is open.
            if (late) await isOpen;
            b.city = 'Saved';
            onItsWay = saveAsync(b);
            await onItsWay;
            return 'saved';
          };
          const first = scoped();
          const told = other();
          await first;
          const atRollback = b.isModified;
          return [[atRollback, await told, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  [true, 'saved', late ? 'no scope' : 'scope 1', late, !late, false, true]];
        },
      },
      {
        name: `two functions started in one run, each opening a scope ${opens}, the first committing after the second rolled back: ` +
              (late ? 'the scopes are apart, the commit keeps its save and the rollback undoes its own'
                    : 'the second scope is a level of the first\'s transaction, whose rollback undoes both saves at once, and the commit raises'),
        run: async () => {
          const a = storedCustomer(`Two 5a ${opens}`);
          const b = storedCustomer(`Two 5b ${opens}`);
          let rolledBack;
          const committing = async () => {
            if (late) await null;
            const scope = open();
            a.city = 'Committed';
            await saveAsync(a);
            await rolledBack;
            return scope.commit();
          };
          const rollingBack = async () => {
            if (late) await null;
            const scope = open();
            b.city = 'Rolled back';
            await saveAsync(b);
            scope.rollback();
          };
          const first = committing();
          rolledBack = rollingBack();
          const [told] = await Promise.all([first, rolledBack]);
          return [[told, scopeOf(a), scopeOf(b), edited(a), a.isModified, edited(b), b.isModified],
                  [late ? 'ended' : R, 'scope 1', late ? 'scope 2' : 'scope 1', late, !late, false, true]];
        },
      },
      {
        name: `two functions started in one run, each opening a scope ${opens}, the first committing before the second rolls back: ` +
              (late ? 'the commit that returned is not undone by the other\'s rollback'
                    : 'the first scope is the outermost level, so its commit with the other level open rolls back and raises, naming it'),
        run: async () => {
          const a = storedCustomer(`Two 6a ${opens}`);
          const b = storedCustomer(`Two 6b ${opens}`);
          let committed;
          const committing = async () => {
            if (late) await null;
            const scope = open();
            a.city = 'Committed';
            await saveAsync(a);
            return scope.commit();
          };
          const rollingBack = async () => {
            if (late) await null;
            const scope = open();
            b.city = 'Rolled back';
            save(b);
            await committed;
            return scope.rollback();
          };
          committed = committing();
          const second = rollingBack();
          const told = [await committed, await second];
          return [[told, scopeOf(a), scopeOf(b), edited(a), a.isModified, edited(b), b.isModified],
                  [[late ? 'ended' : N, 'ended'], 'scope 1', late ? 'scope 2' : 'scope 1', late, !late, false, true]];
        },
      },
    ]),
    {
      name: 'a saveAsync lined up before a scope opened is not undone by its rollback',
      run: async () => {
        const b = storedCustomer('Two 4b');
        b.city = 'First';
        const first = saveAsync(b);
        b.city = 'Lined up';
        const lined = saveAsync(b);
        const scoped = async () => {
          const scope = open();
          const a = storedCustomer('Two 4a');
          a.city = 'Rolled back';
          save(a);
          await first;
          scope.rollback();
        };
        await Promise.all([scoped(), first, lined]);
        return [[city(b), edited(b), b.isModified], ['Lined up', true, false]];
      },
    },
    {
      name: 'stored records deleted in a scope, by themselves and from a list, read stored again after its rollback, the list\'s in it again',
      run: async () => {
        const c = storedCustomer('Deleted in scope 1');
        const d = storedCustomer('Deleted in scope 2');
        const list = query('customers', () => Customer.select());
        const listed = list.find(x => x.id === d.id);
        const scope = open();
        remove(c);
        remove(listed);
        const deleted = [c.isDeleted, listed.isDeleted, list.find(x => x.id === d.id) === undefined];
        scope.rollback();
        return [[deleted, stands('/record/delete', c), stands('/record/delete', d), c.isDeleted, listed.isDeleted,
                 list.find(x => x.id === d.id) !== undefined],
                [[true, true, true], false, false, false, false, true]];
      },
    },
    {
      name: 'a document checked out in a scope reads checked in again after its rollback, as the server holds it',
      run: async () => {
        const app = App.select().find(a => a.name === 'demo.files');
        const scope = open();
        app.checkOut();
        const checkedOut = app.isCheckedOut;
        scope.rollback();
        const checkOut = JSON.parse(__testRequests('/document/checkout')).pop();
        const rolledBack = requests('/transaction/rollback').some(e => e.tid === checkOut.tid);
        return [[checkedOut, !!checkOut.tid && rolledBack, app.isCheckedOut, app.isCheckedOutByMe], [true, true, false, false]];
      },
    },
    {
      name: 'a saveAsync right after save() is prepared inside the call',
      run: async () => {
        const c = storedCustomer('Turn');
        c.city = 'Before';
        const first = saveAsync(c);
        // It sends the record's stamps again after the first; the last has nothing left.
        save(c);
        const last = saveAsync.idle(c);
        c.city = 'After the call';
        await Promise.all([first, last]);
        return [[city(c), c.city, c.isModified], ['Before', 'After the call', true]];
      },
    },
  ];

  // The ways code meets a scope in Node programs: what the host carries a store into is the
  // scope's work, what another request, callback or flow runs is not.
  const batchesOf = (prefix, count, size) => Array.from({ length: count }, (_, k) =>
    Array.from({ length: size }, (_, i) => newCustomer(`${prefix} ${k}.${i}`)));
  // The transaction identifiers the adds of each batch went in.
  const addTids = batch => [...new Set(batch.map(r => requests('/record/add').filter(w => w.params.ID === r.id).pop().tid))];
  const importRows = [
    {
      name: 'a bulk import of 2,000 rows, one scope around one map of async functions that each await their saveAsync: every save in its transaction, committed',
      run: async () => {
        const imported = Array.from({ length: 2000 }, (_, i) => newCustomer(`Import ${i}`));
        const scope = open();
        await Promise.all(imported.map(async r => {
          r.city = 'Imported';
          await saveAsync(r);
        }));
        scope.commit();
        // The server's log holds what was added (asking the store row by row costs seconds).
        const adds = new Map(requests('/record/add', book.from).map(w => [w.params.ID, w]));
        const tids = [...new Set([...adds.values()].map(w => w.tid))];
        const commits = requests('/transaction/commit', book.from).map(e => e.tid);
        return [[imported.filter(r => r.isNew || r.isModified).length,
                 imported.filter(r => !adds.has(r.id) || sentValue(adds.get(r.id), 'CITY') !== 'Imported').length,
                 tids.length, commits.includes(tids[0]), imported.every(r => scopeOf(r) === 'scope 1')],
                [0, 0, 1, true, true]];
      },
    },
  ];
  const nodeFlows = [
    ...[['one after another', false], ['side by side, each opened after an await', true]].map(([how, sideBySide]) => ({
      name: `a scope per batch, the batches ${how}: each batch in a transaction of its own, the third undone`,
      run: async () => {
        const batches = batchesOf(`Batch ${how}`, 4, 5);
        const runBatch = async (batch, k) => {
          const scope = open();
          await Promise.all(batch.map(async r => {
            r.city = `Batch ${k}`;
            await saveAsync(r);
          }));
          if (k === 2) scope.rollback();
          else scope.commit();
        };
        if (sideBySide) {
          await Promise.all(batches.map(async (batch, k) => {
            await null;
            await runBatch(batch, k);
          }));
        } else {
          for (const [k, batch] of batches.entries()) await runBatch(batch, k);
        }
        const tids = batches.map(addTids);
        return [[tids.map(t => t.length), new Set(tids.map(t => t[0])).size,
                 batches.map(b => b.map(r => [added(r), r.isNew]))],
                [[1, 1, 1, 1], 4, batches.map((b, k) => b.map(() => (k === 2 ? [false, true] : [true, false])))]];
      },
    })),
    ...[['saves at once', 'scope 1', false], ['saves after an await, the scope still open', 'scope 1', false],
        ['saves once the scope has ended', 'no scope', true]].map(([when, scope1, stands]) => ({
      name: `an async logger started in a scope and not awaited, which ${when}: its save is in ${scope1}` +
            (stands ? ' and stands' : ' and is undone by the rollback'),
      run: async () => {
        const a = storedCustomer(`Logger ${when} a`);
        const entry = newCustomer(`Logger ${when} entry`);
        let asked, ended;
        const logAsked = new Promise(resolve => { asked = resolve; });
        const scopeEnded = new Promise(resolve => { ended = resolve; });
        const log = async text => {
          if (when.startsWith('saves after an await')) await null;
          if (when.startsWith('saves once')) await scopeEnded;
          entry.city = text;
          const sent = saveAsync(entry);
          asked();
          await sent;
        };
        const scope = open();
        a.city = 'Rolled back';
        save(a);
        const logging = log('Logged');  // not awaited by the scope's code
        if (!when.startsWith('saves once')) await logAsked;
        scope.rollback();
        ended();
        await logging;
        return [[scopeOf(entry), added(entry), entry.isNew, edited(a), a.isModified],
                [scope1, stands, !stands, false, true]];
      },
    })),
    ...[['the scoped loader first, opening its scope as its first statement', true, false, true],
        ['the scoped loader first, opening its scope after an await', true, true, false],
        ['the plain loader first, the scoped one opening its scope as its first statement', false, false, false]]
      .map(([how, scopedFirst, late, shares]) => ({
        name: `two loaders started together in one synchronous run, ${how}: the plain loader's save ` +
              (shares ? 'shares the scope and is undone' : 'is in no scope and stands'),
        run: async () => {
          const a = storedCustomer(`Loaders ${how} a`);
          const b = storedCustomer(`Loaders ${how} b`);
          let loadedNow;
          const loaded = new Promise(resolve => { loadedNow = resolve; });
          const scopedLoader = async () => {
            if (late) await null;
            const scope = open();
            a.city = 'Loaded in a scope';
            await saveAsync(a);
            await loaded;
            scope.rollback();
          };
          const plainLoader = async () => {
            await null;
            b.city = 'Loaded';
            await saveAsync(b);
            loadedNow();
          };
          await Promise.all(scopedFirst ? [scopedLoader(), plainLoader()] : [plainLoader(), scopedLoader()]);
          return [[scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  [shares ? 'scope 1' : 'no scope', !shares, shares, false, true]];
        },
      })),
    {
      name: 'an async listener per emit of an EventEmitter: the emits inside a scope save in it, the emit of a timer registered before it does not',
      run: async () => {
        const inside = [1, 2, 3].map(i => storedCustomer(`Emitted ${i}`));
        const outsider = storedCustomer('Emitted by the timer');
        const emitter = new EventEmitter();
        let left = inside.length + 1;
        let allSaved;
        const saved = new Promise(resolve => { allSaved = resolve; });
        emitter.on('row', async r => {
          await null;
          r.city = 'Emitted';
          await saveAsync(r);
          if (--left === 0) allSaved();
        });
        setTimeout(() => emitter.emit('row', outsider), 0);
        const scope = open();
        for (const r of inside) emitter.emit('row', r);
        await saved;
        scope.rollback();
        return [[inside.map(r => [scopeOf(r), edited(r), r.isModified]), [scopeOf(outsider), edited(outsider), outsider.isModified]],
                [inside.map(() => ['scope 1', false, true]), ['no scope', true, false]]];
      },
    },
    {
      name: 'Promise.allSettled and Promise.race over async functions in a scope: every save in it, the loser\'s after the race too, all undone',
      run: async () => {
        const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(x => storedCustomer(`Settled ${x}`));
        let go;
        const gate = new Promise(resolve => { go = resolve; });
        const scope = open();
        const settled = await Promise.allSettled([
          (async () => { a.city = 'Settled'; await saveAsync(a); return 'a'; })(),
          (async () => { await null; b.city = 'Settled'; save(b); throw new Error('after its save'); })(),
        ]);
        const loser = (async () => { await gate; d.city = 'Lost'; await saveAsync(d); return 'd'; })();
        const winner = await Promise.race([(async () => { c.city = 'Won'; await saveAsync(c); return 'c'; })(), loser]);
        go();
        await loser;
        scope.rollback();
        return [[settled.map(s => s.status), winner, [a, b, c, d].map(r => [scopeOf(r), edited(r), r.isModified])],
                [['fulfilled', 'rejected'], 'c', [a, b, c, d].map(() => ['scope 1', false, true])]];
      },
    },
    {
      name: 'a helper with a minimum delay started before its first await, a write stream awaited until \'finish\' and events.once made before an await, in a scope rolled back: every save undone',
      run: async () => {
        const [a, b, c, d] = ['a', 'b', 'c', 'd'].map(x => storedCustomer(`Waits ${x}`));
        const file = tempFile('');
        try {
          // Answers no sooner than `ms`, however fast the work is.
          const atLeast = async (ms, work) => {
            const minimum = timers.setTimeout(ms);
            const value = await work();
            await minimum;
            return value;
          };
          const emitter = new EventEmitter();
          const scope = open();
          await atLeast(10, async () => { a.city = 'Waited'; await saveAsync(a); });
          await atLeast(10, () => { b.city = 'Waited'; save(b); });
          const stream = fs.createWriteStream(file);
          stream.end('one line\n');
          await once(stream, 'finish');
          c.city = 'Written';
          save(c);
          const ready = once(emitter, 'ready');
          await null;
          setImmediate(() => emitter.emit('ready', 'go'));
          const [told] = await ready;
          d.city = 'Ready';
          await saveAsync(d);
          scope.rollback();
          return [[told, fs.readFileSync(file, 'utf8'), [a, b, c, d].map(r => [scopeOf(r), edited(r), r.isModified])],
                  ['go', 'one line\n', [a, b, c, d].map(() => ['scope 1', false, true])]];
        } finally {
          fs.unlinkSync(file);
        }
      },
    },
    {
      name: 'two fs.readFile callbacks: the first opens a scope, saves and rolls back; the second, run while it is open, saves in no transaction and stands',
      run: async () => {
        const a = storedCustomer('Read file a');
        const b = storedCustomer('Read file b');
        const files = [tempFile('first'), tempFile('second')];
        try {
          let opened, bSaved;
          const isOpen = new Promise(resolve => { opened = resolve; });
          const bDone = new Promise(resolve => { bSaved = resolve; });
          const read = await new Promise((resolve, reject) => {
            const texts = [];
            let left = 2;
            const done = (k, text) => {
              texts[k] = text;
              if (--left === 0) resolve(texts);
            };
            fs.readFile(files[0], 'utf8', async (err, text) => {
              if (err) return reject(err);
              const scope = open();
              a.city = 'Rolled back';
              save(a);
              opened();
              await bDone;
              scope.rollback();
              done(0, text);
            });
            fs.readFile(files[1], 'utf8', async (err, text) => {
              if (err) return reject(err);
              await isOpen;
              b.city = 'Saved';
              save(b);
              bSaved();
              done(1, text);
            });
          });
          return [[read, edits(b).pop().tid, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  [['first', 'second'], 0, 'no scope', true, false, false, true]];
        } finally {
          files.forEach(f => fs.unlinkSync(f));
        }
      },
    },
    {
      name: 'two requests to a local http server: the first one\'s handler opens a scope, saves and rolls back; the second one\'s, run while it is open, saves in no transaction and stands',
      run: async () => {
        const a = storedCustomer('Request a');
        const b = storedCustomer('Request b');
        let opened, release;
        const isOpen = new Promise(resolve => { opened = resolve; });
        const held = new Promise(resolve => { release = resolve; });
        const server = http.createServer(async (request, response) => {
          if (request.url === '/first') {
            const scope = open();
            a.city = 'Rolled back';
            save(a);
            opened();
            await held;
            scope.rollback();
            response.end('rolled back');
          } else {
            b.city = 'Saved';
            save(b);
            response.end('saved');
          }
        });
        await new Promise((resolve, reject) => server.listen(0, '127.0.0.1', resolve).on('error', reject));
        const get = path => new Promise((resolve, reject) => {
          http.get({ host: '127.0.0.1', port: server.address().port, path, agent: false }, response => {
            let body = '';
            response.setEncoding('utf8');
            response.on('data', chunk => { body += chunk; });
            response.on('end', () => resolve(body));
          }).on('error', reject);
        });
        try {
          const first = get('/first');
          await isOpen;
          const second = await get('/second');
          release();
          const told = [await first, second];
          return [[told, edits(b).pop().tid, scopeOf(b), edited(b), b.isModified, edited(a), a.isModified],
                  [['rolled back', 'saved'], 0, 'no scope', true, false, false, true]];
        } finally {
          await new Promise(resolve => server.close(resolve));
        }
      },
    },
    {
      name: 'a CSV import by readline over fs.createReadStream inside a scope: every line\'s save in the scope, all undone by its rollback',
      run: async () => {
        const lines = Array.from({ length: 40 }, (_, i) => `CSV ${i},City ${i}`);
        const file = tempFile(`${lines.join('\n')}\n`);
        try {
          const made = [];
          const pending = [];
          const scope = open();
          const rl = readline.createInterface({ input: fs.createReadStream(file), crlfDelay: Infinity });
          rl.on('line', line => {
            const [name, town] = line.split(',');
            const c = newCustomer(name);
            c.city = town;
            made.push(c);
            // Every other line saved at once, the others lined up.
            if (made.length % 2) save(c);
            else pending.push(saveAsync(c));
          });
          await once(rl, 'close');
          await Promise.all(pending);
          scope.rollback();
          return [[made.map(c => c.name), made.every(c => scopeOf(c) === 'scope 1'), made.filter(added).length,
                   made.every(c => c.isNew)],
                  [lines.map(l => l.split(',')[0]), true, 0, true]];
        } finally {
          fs.unlinkSync(file);
        }
      },
    },
    ...[['vm.runInNewContext', (code, sandbox) => vm.runInNewContext(code, sandbox)],
        ['a vm.Script run in a new context', (code, sandbox) => new vm.Script(code).runInContext(vm.createContext(sandbox))]]
      .map(([how, run]) => ({
        name: `a plugin run by ${how} inside a scope, calling a function of the main context that saves after an await of its own: the save is in the scope`,
        run: async () => {
          const a = storedCustomer(`Plugin ${how} a`);
          const b = storedCustomer(`Plugin ${how} b`);
          const host = {
            saveA() { a.city = 'Plugin'; save(a); },
            saveB() { b.city = 'Plugin'; return saveAsync(b); },
          };
          const scope = open();
          const told = await run(`(async () => {
            await null;
            host.saveA();
            await new Promise(resolve => setTimeout(resolve, 1));
            await host.saveB();
            return 'done';
          })()`, { host, setTimeout });
          scope.rollback();
          return [[told, [a, b].map(r => [scopeOf(r), edited(r), r.isModified])],
                  ['done', [a, b].map(() => ['scope 1', false, true])]];
        },
      })),
    ...[['crypto.randomBytes', done => crypto.randomBytes(8, err => done(err))],
        ['zlib.gzip', done => zlib.gzip('text', err => done(err))],
        ['dns.lookup of localhost', done => dns.lookup('localhost', err => done(err))],
        ['child_process.execFile of /bin/true', done => childProcess.execFile('/bin/true', err => done(err))]]
      .map(([kind, start]) => ({
        name: `a ${kind} callback registered inside a scope saves in it, and the rollback undoes it`,
        run: async () => {
          const a = storedCustomer(`Callback ${kind} a`);
          const scope = open();
          await new Promise((resolve, reject) => start(err => {
            if (err) return reject(err);
            a.city = kind;
            save(a);
            resolve();
          }));
          scope.rollback();
          return [[scopeOf(a), edited(a), a.isModified, a.city], ['scope 1', false, true, kind]];
        },
      })),
    {
      name: 'scopes nested in one flow are levels of one transaction; a nested scope that ended hands its flow back to its parent, saves and queries alike; ' +
            'a level\'s rollback rolls the whole transaction back at once, so the parent\'s later save and query raise and its rollback does nothing',
      run: async () => {
        const [a, b, c, d, e, f] = ['a', 'b', 'c', 'd', 'e', 'f'].map(x => storedCustomer(`Nested ${x}`));
        let timerDone;
        const timerRan = new Promise(resolve => { timerDone = resolve; });
        const told = [];
        const outer = open();
        // Registered in the outer scope's flow, it runs once the scope below has ended.
        setTimeout(() => {
          query('in the timer', () => Customer.select());
          f.city = 'In the timer';
          save(f);
          timerDone();
        }, 0);
        a.city = 'Outer';
        save(a);
        const inner = open();
        b.city = 'Inner';
        save(b);
        query('in the inner scope', () => Customer.select());
        inner.commit();
        c.city = 'Outer again';
        save(c);
        // Opened after an await of its own, in the outer scope's flow: a level of it as well.
        await (async () => {
          await null;
          const level = open();
          d.city = 'Level';
          await saveAsync(d);
          await timerRan;
          level.rollback();
          e.city = 'Back in the outer scope';
          told.push(await saveAsync(e).then(() => 'saved', error => tell(() => { throw error; })));
        })();
        told.push(tell(() => query('in the outer scope', () => Customer.select())));
        told.push(outer.rollback());
        query('after the rollback', () => Customer.select());
        return [[told, [a, b, c, d, e, f].map(r => [scopeOf(r), edited(r), r.isModified])],
                [[R, R, 'ended'], [a, b, c, d, e, f].map(() => ['scope 1', false, true])]];
      },
    },
    ...[['setInterval', f => { const t = setInterval(() => f(() => clearInterval(t)), 1); }],
        ['the library\'s Timer', f => new Timer(1, function () { f(() => this.clear()); }).start()]]
      .map(([kind, every]) => ({
        name: `a scope opened in the first run of a ${kind} holds the rest of that run and what it starts; the next run starts without it, and its save stands`,
        run: async () => {
          const a = storedCustomer(`Runs of ${kind} a`);
          const b = storedCustomer(`Runs of ${kind} b`);
          const c = storedCustomer(`Runs of ${kind} c`);
          let scope, started;
          let runs = 0;
          await new Promise(done => every(stop => {
            runs += 1;
            if (runs === 1) {
              scope = open();
              a.city = 'First run';
              save(a);
              // Started by the first run: in its scope whenever it runs.
              started = new Promise(resolve => setTimeout(() => {
                c.city = 'Started by the first run';
                save(c);
                resolve();
              }, 0));
            } else {
              stop();
              b.city = 'Second run';
              save(b);
              done();
            }
          }));
          await started;
          scope.rollback();
          return [[runs, [a, b, c].map(r => [scopeOf(r), edited(r), r.isModified])],
                  [2, [['scope 1', false, true], ['no scope', true, false], ['scope 1', false, true]]]];
        },
      })),
    {
      name: 'two requests on one kept-alive connection of a local http server: the first one\'s handler opens a scope, saves, answers and rolls back after the second one\'s save; the second one saves in no transaction and stands',
      run: async () => {
        const a = storedCustomer('Kept alive a');
        const b = storedCustomer('Kept alive b');
        let secondSaved;
        const saved = new Promise(resolve => { secondSaved = resolve; });
        const sockets = [];
        let rolledBack;
        const server = http.createServer((request, response) => {
          sockets.push(request.socket);
          if (request.url === '/first') {
            const scope = open();
            a.city = 'Rolled back';
            save(a);
            response.end('opened');
            rolledBack = saved.then(() => scope.rollback());
          } else {
            b.city = 'Saved';
            save(b);
            response.end('saved');
            secondSaved();
          }
        });
        await new Promise((resolve, reject) => server.listen(0, '127.0.0.1', resolve).on('error', reject));
        const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
        const get = path => new Promise((resolve, reject) => {
          http.get({ host: '127.0.0.1', port: server.address().port, path, agent }, response => {
            let body = '';
            response.setEncoding('utf8');
            response.on('data', chunk => { body += chunk; });
            response.on('end', () => resolve(body));
          }).on('error', reject);
        });
        try {
          const told = [await get('/first'), await get('/second')];
          await rolledBack;
          return [[told, sockets.length, sockets[0] === sockets[1], edits(b).pop().tid, scopeOf(b), edited(b), b.isModified,
                   edited(a), a.isModified],
                  [['opened', 'saved'], 2, true, 0, 'no scope', true, false, false, true]];
        } finally {
          agent.destroy();
          await new Promise(resolve => server.close(resolve));
        }
      },
    },
    ...[['fired by the script, twice in one synchronous run', (app, name) => { app[name](); app[name](); }],
        ['fired from the program\'s loop, twice', (app, name) => { __testFireAppEvent(app, name); __testFireAppEvent(app, name); }]]
      .map(([how, fireTwice]) => ({
        name: `an App handler ${how}: the first fire opens a scope and saves, the second saves in no transaction and stands`,
        run: async () => {
          const a = storedCustomer(`App handler ${how} a`);
          const b = storedCustomer(`App handler ${how} b`);
          class Handled extends App { constructor() { super(); } }
          const app = new Handled();
          let fires = 0, scope, secondFired;
          const second = new Promise(resolve => { secondFired = resolve; });
          const handler = () => {
            fires += 1;
            if (fires === 1) {
              scope = open();
              a.city = 'First fire';
              save(a);
            } else {
              b.city = 'Second fire';
              save(b);
              secondFired();
            }
          };
          const name = how.startsWith('fired by the script') ? 'click' : 'refresh';
          if (name === 'click') app.click(handler);
          else app.event(name, handler);
          fireTwice(app, name);
          await second;
          scope.rollback();
          return [[fires, [a, b].map(r => [scopeOf(r), edited(r), r.isModified])],
                  [2, [['scope 1', false, true], ['no scope', true, false]]]];
        },
      })),
    {
      name: 'an App handler registered inside a scope and fired from the program\'s loop runs in that scope: its save is undone by the rollback',
      run: async () => {
        const a = storedCustomer('App handler registered in a scope');
        class Handled extends App { constructor() { super(); } }
        const app = new Handled();
        let fired;
        const ran = new Promise(resolve => { fired = resolve; });
        const scope = open();
        app.event('refresh', () => {
          a.city = 'Fired';
          save(a);
          fired();
        });
        // Fired by the loop at a later turn, from no script.
        await null;
        __testFireAppEvent(app, 'refresh');
        await ran;
        scope.rollback();
        return [[scopeOf(a), edited(a), a.isModified], ['scope 1', false, true]];
      },
    },
    {
      name: 'saveAsync calls of one record lined up in a scope, while a timer registered before it saves another: the lined-up saves are the scope\'s, the timer\'s is not',
      run: async () => {
        const c = storedCustomer('Lined up in a scope');
        const x = storedCustomer('Saved by the timer');
        let timerDone;
        const timerRan = new Promise(resolve => { timerDone = resolve; });
        setTimeout(() => {
          x.city = 'Timer';
          save(x);
          timerDone();
        }, 0);
        const scope = open();
        // The second is prepared when its turn comes, with the last city: the third has
        // nothing left to send.
        const lined = ['One', 'Two', 'Three'].map((town, k) => {
          c.city = town;
          return k < 2 ? saveAsync(c) : saveAsync.idle(c);
        });
        await Promise.all([...lined, timerRan]);
        scope.rollback();
        return [[scopeOf(c), edited(c), c.isModified, c.city, scopeOf(x), edited(x), x.isModified],
                ['scope 1', false, true, 'Three', 'no scope', true, false]];
      },
    },
  ];

  // A record made or read in a scope and saved, while that scope is still open, by code of
  // another flow: the save goes where that code is, as any save does; the scope the record met
  // first has no say in it.
  // A parent scope and a level of it (the child), each ending one way, in one order: the first
  // decisive end holds. The child's level is opened by an async function the parent started and
  // did not await (after its first await, so in a flow of its own), or in the parent's own flow
  // (one flow ending its scopes out of order). After the first end, the one ending second saves
  // a third record in its flow, then ends. What the server holds is what every call that
  // returned normally said, and the late call raises.
  const endings = [
    // first, its end, second, its end, what each end tells, whether the saves stand
    ['parent', 'rollback', 'child', 'commit', 'ended', R, false],
    ['child', 'rollback', 'parent', 'commit', 'ended', R, false],
    ['parent', 'commit', 'child', 'rollback', N, 'ended', false],
    ['parent', 'commit', 'child', 'commit', N, R, false],
    ['child', 'commit', 'parent', 'commit', 'ended', 'ended', true],
    ['child', 'commit', 'parent', 'rollback', 'ended', 'ended', false],
  ].flatMap(([first, firstEnd, second, secondEnd, firstTold, secondTold, stands]) =>
    ['another flow', 'one flow'].map(where => ({
      name: `a parent scope and a level of it opened in ${where}: the ${first}'s ${firstEnd} then the ${second}'s ` +
            `${secondEnd}: ${stands ? 'every save stands' : 'every save is undone'}, the ${second}'s later save ` +
            `${firstTold === 'ended' && firstEnd === 'commit' ? 'is in the transaction' : 'raises'}`,
      run: async () => {
        const tag = `${where} ${first} ${firstEnd} ${second} ${secondEnd}`;
        const [a, b, c] = ['a', 'b', 'c'].map(x => storedCustomer(`Ending ${tag} ${x}`));
        const told = [];
        const later = rec => {
          rec.city = 'Later';
          try {
            save(rec);
            return 'saved';
          } catch (e) {
            return tell(() => { throw e; });
          }
        };
        if (where === 'one flow') {
          const scopes = { parent: open() };
          a.city = 'Parent';
          save(a);
          scopes.child = open();
          b.city = 'Child';
          save(b);
          told.push(scopes[first][firstEnd]());
          told.push(later(c));
          told.push(scopes[second][secondEnd]());
        } else {
          let childOpened, firstDone;
          const opened = new Promise(resolve => { childOpened = resolve; });
          const done = new Promise(resolve => { firstDone = resolve; });
          const parent = open();
          const scopes = { parent };
          const child = (async () => {
            await null;
            scopes.child = open();
            b.city = 'Child';
            await saveAsync(b);
            childOpened();
            if (first === 'child') {
              told[0] = scopes.child[firstEnd]();
              firstDone();
            } else {
              await done;
              told[1] = later(c);
              told[2] = scopes.child[secondEnd]();
            }
          })();
          a.city = 'Parent';
          await saveAsync(a);
          await opened;
          if (first === 'parent') {
            told[0] = parent[firstEnd]();
            firstDone();
          } else {
            await done;
            told[1] = later(c);
            told[2] = parent[secondEnd]();
          }
          await child;
        }
        const laterTold = firstEnd === 'rollback' || firstTold !== 'ended' ? R : 'saved';
        return [[told, edited(a), edited(b), edited(c), a.isModified, b.isModified],
                [[firstTold, laterTold, secondTold], stands, stands, stands && laterTold === 'saved', !stands, !stands]];
      },
    })));
  endings.push(
    {
      // The parent fails: its rollback runs from a finally block while the exception leaves.
      name: 'a parent throwing out of try/finally rolls back at once; the child\'s later commit raises and nothing stands',
      run: async () => {
        const [a, b] = ['a', 'b'].map(x => storedCustomer(`Finally ${x}`));
        let parentFailed, childOpened;
        const failed = new Promise(resolve => { parentFailed = resolve; });
        const opened = new Promise(resolve => { childOpened = resolve; });
        let childTold, child;
        const parentTold = await (async () => {
          const scope = open();
          child = (async () => {
            await null;
            const level = open();
            b.city = 'Audit';
            await saveAsync(b);
            childOpened();
            await failed;
            childTold = level.commit();
          })();
          try {
            a.city = 'Order';
            save(a);
            await opened;
            throw new Error('the order failed');
          } finally {
            scope.rollback();
            parentFailed();
          }
        })().then(() => 'returned', e => e.message);
        await child;
        return [[parentTold, childTold, edited(a), edited(b), a.isModified, b.isModified],
                ['the order failed', R, false, false, true, true]];
      },
    },
    ...[['as its first statement', false], ['after an await', true]].map(([opens, late]) => ({
      name: `a scope per row of rows.map(async ...) opened ${opens}, one row rolling back: ` +
            (late ? 'each row in a transaction of its own, only that row undone'
                  : 'the rows\' scopes are levels of the first row\'s, so nothing stands and no end tells otherwise'),
      run: async () => {
        const rows = [0, 1, 2, 3].map(i => storedCustomer(`Row map ${opens} ${i}`));
        const told = await Promise.all(rows.map(async (r, i) => {
          if (late) await null;
          const scope = open();
          r.city = `Row ${i}`;
          await saveAsync(r);
          return i === 2 ? scope.rollback() : scope.commit();
        }));
        return [[late ? told : told.every(t => [R, N, 'ended'].includes(t)), rows.map(edited)],
                [late ? ['ended', 'ended', 'ended', 'ended'] : true, late ? [true, true, false, true] : [false, false, false, false]]];
      },
    })));

  // A query runs in the scope current where it runs, never where it was built, and never in an
  // ended transaction.
  // Each row's customer is named by a city of its own (a class's static `name` is its own). The
  // test server answers every select with the class's stored records, whatever the condition:
  // the rows judge where each request went, by the server's log.
  const queryWhere = city => Customer.where(Customer.city, WhereOperator.Equal, city);
  const storedIn = city => {
    const c = newCustomer(city);
    c.city = city;
    save(c);
    return c;
  };
  const ran = (path, before) => requests(path, before).map(r => [r.tid, r.failed]);
  const queryRows = [
    {
      name: 'a query built outside any scope and run inside one that rolls back: its select and update are the scope\'s',
      run: async () => {
        const c = storedIn('Query outside');
        const select = queryWhere('Query outside');
        const update = queryWhere('Query outside').update(Customer.city);
        const before = __testRequestCount();
        const scope = open();
        query('built outside, run inside', () => select.select());
        update.values('Updated');
        scope.rollback();
        const tid = requests('/transaction/rollback', before).pop().tid;
        return [[ran('/record/query/update', before), c.isModified], [[[tid, false]], false]];
      },
    },
    {
      name: 'a query built in a scope that ended and run while another flow\'s scope is open: its delete and exists are in no transaction',
      run: async () => {
        const c = storedIn('Query ended');
        const first = open();
        const remove = queryWhere('Query ended');
        const exists = queryWhere('Query ended');
        first.commit();
        let opened, release;
        const isOpen = new Promise(resolve => { opened = resolve; });
        const hold = new Promise(resolve => { release = resolve; });
        const other = (async () => {
          await null;
          const scope = open();
          opened();
          await hold;
          scope.rollback();
        })();
        await isOpen;
        const before = __testRequestCount();
        exists.exists();
        remove.delete();
        release();
        await other;
        return [[ran('/record/query/exists', before), ran('/record/query/delete', before), c.isNew],
                [[[0, false]], [[0, false]], false]];
      },
    },
    {
      name: 'a query built in a scope and run after its commit: its select and update are in no transaction, not in the committed one',
      run: async () => {
        storedIn('Query after');
        const scope = open();
        const select = queryWhere('Query after');
        const update = queryWhere('Query after').update(Customer.city);
        scope.commit();
        const before = __testRequestCount();
        query('built inside, run after the commit', () => select.select());
        update.values('After');
        return [ran('/record/query/update', before), [[0, false]]];
      },
    },
    {
      name: 'a selectAsync still on its way when its scope commits is sent first, in the scope\'s transaction, 20 of 20 runs',
      run: async () => {
        storedIn('Query async');
        const kept = [];
        for (let run = 0; run < 20; run++) {
          const before = __testRequestCount();
          const scope = open();
          const reading = queryWhere('Query async').selectAsync();
          scope.commit();
          await reading;
          const select = requests('/record/query/select', before).pop();
          const commit = requests('/transaction/commit', before).pop();
          kept.push([select.tid === commit.tid, select.seq < commit.seq]);
        }
        return [kept, Array(20).fill([true, true])];
      },
    },
    {
      name: 'a document\'s check-out in a level another level rolled back raises, and nothing is sent',
      run: async () => {
        // The test server keeps what an earlier row's rollback undid: the document is put back
        // checked in, as a transactional server holds it.
        const stored = App.select().find(a => a.name === 'demo.files');
        __testPutStoredValue('SYS$APP', stored.id, 'STATUS', Number(__testStoredValue('SYS$APP', stored.id, 'STATUS')) & ~1);
        const app = App.select().find(a => a.name === 'demo.files');
        const outer = open();
        const inner = open();
        outer.rollback();
        const before = __testRequestCount();
        const told = tell(() => app.checkOut());
        const sent = __testRequestCount() - before;
        inner.rollback();
        return [[told, sent, app.isCheckedOut], [R, 0, false]];
      },
    },
    {
      name: 'a record\'s finalize, and its notes\' add and delete, in a level another level rolled back raise, and nothing is sent',
      run: async () => {
        const c = storedIn('Finalize doomed');
        const kept = c.notes.add('a note from before the scopes');
        const outer = open();
        const inner = open();
        outer.rollback();
        const before = __testRequestCount();
        const told = [tell(() => c.finalize()), tell(() => c.notes.add('a note in the level')),
                      tell(() => kept.delete())];
        const sent = __testRequestCount() - before;
        inner.rollback();
        return [[told, sent, c.isFinalized], [[R, R, R], 0, false]];
      },
    },
    {
      name: 'a query run in a level another level rolled back raises, and nothing is sent',
      run: async () => {
        storedIn('Query doomed');
        const select = queryWhere('Query doomed');
        const outer = open();
        const inner = open();
        outer.rollback();
        const before = __testRequestCount();
        const told = [tell(() => query('in the level rolled back', () => select.select())),
                      tell(() => queryWhere('Query doomed').update(Customer.city).values('No')),
                      tell(() => queryWhere('Query doomed').exists())];
        const sent = __testRequestCount() - before;
        inner.commit();
        return [[told, sent], [[R, R, R], 0]];
      },
    },
  ];

  const savedElsewhere = [['read in it by a query', c => readAgain(c), edited], ['made in it', () => newCustomer('Made in a scope'), added]]
    .flatMap(([how, get, written]) => [['a timer registered before the scope', null],
                                       ['a function opening a scope of its own after an await', 'scope 2']]
      .map(([where, scope2]) => ({
        name: `a record ${how}, saved while the scope is open by ${where}: the save is in ${scope2 || 'no scope'} and stands, ` +
              `whatever the scope the record was ${how.split(' ')[0]} in does`,
        run: async () => {
          const stored = storedCustomer(`Saved elsewhere ${how} ${where}`);
          let saveNow, savedNow;
          const asked = new Promise(resolve => { saveNow = resolve; });
          const saved = new Promise(resolve => { savedNow = resolve; });
          let rec;
          const elsewhere = scope2
            ? (async () => {
              await asked;
              const own = open();
              rec.city = 'Elsewhere';
              save(rec);
              own.commit();
              savedNow();
            })()
            : new Promise(resolve => setTimeout(() => asked.then(() => {
              rec.city = 'Elsewhere';
              save(rec);
              savedNow();
              resolve();
            }), 0));
          const scope = open();
          rec = get(stored);
          saveNow();
          await saved;
          scope.rollback();
          await elsewhere;
          return [[scopeOf(rec), written(rec), rec.isNew, rec.isModified], [scope2 || 'no scope', true, false, false]];
        },
      })));

  const runRow = async row => {
    book = newBook();
    let outcome;
    try {
      outcome = await row.run();
    } catch (e) {
      throw new Error(`${row.name}: ${e && e.message}`);
    }
    const [seen, named] = await judge();
    eq(seen, named, `${row.name}: each save in the transaction Node's AsyncLocalStorage names`);
    const [actual, expected] = outcome;
    eq(actual, expected, row.name);
  };

  // Before any other scope of the script: the first scope the context ever opens, in a
  // continuation queued before it, next to another such continuation of the same round. That
  // continuation's save is no work of the scope: it stands after the rollback.
  await runRow({
    name: 'the first scope ever, opened in a continuation: the next continuation\'s save() stands',
    run: async () => {
      const a = storedCustomer('First scope a');
      const b = storedCustomer('First scope b');
      let scope;
      const first = (async () => {
        await null;
        scope = open();
        a.city = 'Rolled back';
        save(a);
      })();
      const second = Promise.resolve().then(() => {
        b.city = 'Saved';
        save(b);
      });
      await Promise.all([first, second]);
      scope.rollback();
      return [[edited(a), a.isModified, edited(b), b.isModified, scopeOf(b)], [false, true, true, false, 'no scope']];
    },
  });

  // The rows, each write of the server answered after `delay` ms.
  const runRows = async (list, delay) => {
    __testWriteDelay(delay);
    try {
      for (const row of list) await runRow(row);
    } finally {
      __testWriteDelay(0);
    }
  };
  await runRows(rows, 80);
  // Each call there waits for the other's save: a short delay keeps every save on its way as
  // the other call runs.
  await runRows(calledTwice, 5);
  await runRows(shapes, 5);
  await runRows(sideBySide, 5);
  await runRows(nodeFlows, 5);
  await runRows(endings, 5);
  await runRows(queryRows, 0);
  // Thousands of saves: answered at once.
  await runRows(importRows, 0);

  // Lined-up saves with nothing left to send settle with the save before them, without a
  // request of their own: thousands cost about one.
  const many = new Customer();
  many.name = 'Many';
  many.save();
  const editsBefore = requests('/record/edit').length;
  many.city = 'Once';
  // Fewer under a sanitizer, which runs several times slower (__testPatienceMs grows with it).
  const lined = Math.round(30000 / Math.max(1, __testPatienceMs / 30000));
  const lineup = [];
  for (let i = 0; i < lined; i++) lineup.push(many.saveAsync());
  const settled = await Promise.allSettled(lineup);
  eq([settled.every(o => o.status === 'fulfilled'), requests('/record/edit').length - editsBefore,
      city(many), many.isModified],
     [true, 1, 'Once', false], `${lined} lined-up saves of one edit send one request`);

  // ... and when the save before them is refused, they are refused with it.
  const refused = new Customer();
  refused.name = 'Refused';
  refused.save();
  __testWriteRefusal('The record is locked by another user');
  try {
    const touched = [refused.saveAsync(), refused.saveAsync(), refused.saveAsync()];
    const results = await Promise.allSettled(touched);
    eq(results.map(r => r.status === 'rejected' && String(r.reason.message || r.reason)),
       Array(3).fill('The record is locked by another user'), 'refused with the save before them');
  } finally {
    __testWriteRefusal('');
  }

  await runRows(savedElsewhere, 5);
})()
