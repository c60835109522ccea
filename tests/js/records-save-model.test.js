// A seeded random test of a record's saves against a small model of what must hold. Each seed
// makes an order with two stored lines (half of the seeds inside a TransactionScope), then runs
// a random sequence of operations: edits of the order's fields, save(), saveAsync() (awaited at
// once, at a later await, or only at the end), cancel(), a line added, edited or deleted,
// awaits, the test server's write delay and refusal switched on and off (also in the middle of a
// line of saves not settled yet), and transaction scopes committed, rolled back and opened anew.
// After every operation the order's fields must be what the model says; every save must end as
// the model says; after every settled save the order's isModified and isChanged must be what the
// model says; once everything has settled, and after one more save with refusals off, the server
// must hold what the model says, for the order and for every line ever made.
//
// The model's rules (what the record layer promises, DataRecordFormat.md):
// - A field edit changes the record's value at once; an edit of the order or of a line (adding
//   and deleting one too) makes the order modified (a new order stays new).
// - A saveAsync is prepared at once when every save before it has finished (completed or
//   undone), else when the one before it finishes; it sends what the record holds then: the
//   order's fields, every line deleted, every new line, every line edited. One lined up behind
//   saves not settled yet that finds the order unchanged sends nothing and is finished at once,
//   with the outcome of the save before it. Between two awaits no save finishes except through
//   save() and a scope's end (commit or rollback of the scope the order was made in), which
//   finish every lined-up save first, in order.
// - A save succeeds exactly when refusals are on at the time it finishes; they are switched only
//   when every save made so far has finished, so a line of saves not settled yet may hold served
//   saves and then refused ones.
// - A successful save makes what it sent the server's; after it the order is modified exactly
//   when a field differs from what it sent or a line still has something to send (a line added,
//   edited or deleted while the save was on its way), as if the edits had been made with nothing
//   pending. A refused one changes nothing there and leaves the order modified (new, when it was).
// - cancel() puts the order's fields back to what the save on its way sends, or, with none on
//   its way, to what the server has, and the order reads unmodified.
// - A record made in a scope writes in it until the scope ends, then in no transaction (a later
//   scope is none of its business). A rollback undoes the saves that completed in the scope: the
//   order reads modified with every value it holds (new again when it was added in the scope), and
//   so do its lines: added ones new again, edited ones modified, deleted ones waiting to be
//   deleted again, so that the next save sends it all again.
// - Lines: the server ends with every line not deleted as it was last edited, and without every
//   line deleted, whenever it was deleted.
//
// The bundled test server keeps what a rolled-back transaction wrote; the model does not rely
// on it either way: the order's final save sends everything again.
//
// QZ_RECORD_MODEL_SEED=N runs that seed alone; QZ_RECORD_MODEL_SEEDS=N runs N seeds (200 when
// not set, fewer under a sanitizer) from QZ_RECORD_MODEL_FIRST (1 when not set). A failing seed throws with its number and
// its operations.
(async () => {
  const { demoOrder } = await import('class:demoOrder');
  const refusal = 'The record is locked by another user';
  const storedOrder = (o, field) => __testStoredValue('DemoOrder', o.id, field);
  const storedItem = l => __testStoredValue('DemoOrderLine', l.id, 'ITEM');
  const fields = ['number', 'customer'];
  const dbNames = { number: 'NUMBER', customer: 'CUSTOMER' };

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

  // The model of the seed running, so that a failing seed leaves no scope open behind it.
  const current = { model: null };
  const runSeed = async (seed, log) => {
    const random = generator(seed);
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (JSON.stringify(actual) !== JSON.stringify(expected))
        throw new Error(`${what}: ${JSON.stringify(actual)}, the model says ${JSON.stringify(expected)}`);
    };

    // The scope the order is made in, when the seed makes it in one: its saves go in it until
    // it ends. model.scope is the scope open now (the order's or a later one), or null.
    const inScope = random() < 0.5;
    const model = current.model = {
      local: null,
      stored: null,
      refused: false,
      // The order's own status: new (not on the server as far as it knows) and modified.
      orderNew: true,
      ownDirty: false,
      // The outcome of the order's last save that finished.
      lastOutcome: 'saved',
      // Saves not yet awaited: { promise, number, prepared, finished, nothing, values, lines,
      // expected }.
      line: [],
      scope: null,
    };
    if (inScope) {
      model.scope = { object: new TransactionScope(), mine: true, served: [] };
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
    const onItsWay = () => [...model.line].reverse().find(s => s.prepared && !s.finished);
    const prepare = save => {
      save.prepared = true;
      save.values = copy(model.local);
      save.lines = pendingLines();
      save.added = model.orderNew;
      save.dirtyAtPrepare = model.ownDirty;
    };
    // A save finishes: served or refused, as refusals are now.
    const finish = save => {
      save.finished = true;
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
        model.stored = copy(save.values);
        for (const { l, item } of save.lines.adds) {
          l.state = 'stored';
          l.sentOnce = true;
          l.dirty = l.item !== item;
        }
        for (const { l, item } of save.lines.edits) l.dirty = l.item !== item;
        for (const l of save.lines.deletes) l.pending = false;
        model.orderNew = false;
        model.ownDirty = differs(model.local, save.values) || linesChanged();
        if (model.scope && model.scope.mine) model.scope.served.push(save);
      }
      model.lastOutcome = save.expected;
    };
    // The lined-up saves finish in order: those not prepared send what the record holds now, or
    // nothing when it is unchanged then.
    const finishLine = () => {
      for (const save of model.line) {
        if (save.finished) continue;
        if (!save.prepared) {
          if (!orderChanged()) save.nothing = true;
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
      if (pending.length) checkState(`once saves up to #${pending[pending.length - 1].number} settled`);
    };
    // The end of the scope open now: the order's lined-up saves finish first when it was made
    // in it; a rollback then undoes the saves that completed in it.
    const endScope = rollback => {
      const scope = model.scope;
      // Its saves finish in it.
      if (scope.mine) finishLine();
      model.scope = null;
      if (rollback) scope.object.rollback();
      else scope.object.commit();
      if (rollback && scope.mine && scope.served.length) undoScope(scope);
      // Every save of the order has finished when the scope was its own.
      if (scope.mine) checkState(`after the scope's ${rollback ? 'rollback' : 'commit'}`);
    };
    const undoScope = scope => {
      if (scope.served.some(s => s.added)) model.orderNew = true;
      else model.ownDirty = true;
      for (const save of scope.served) {
        for (const { l } of save.lines.adds) {
          l.state = 'new';
          l.dirty = false;
        }
        for (const { l } of save.lines.edits) if (l.state === 'stored') l.dirty = true;
        for (const l of save.lines.deletes) l.pending = true;
      }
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
        const save = { promise: o.saveAsync(), number, prepared: false, finished: false, nothing };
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
      [2, 'cancel', () => {
        // A new order would leave for good: not modelled.
        if (model.orderNew) return;
        log.push('o.cancel()');
        o.cancel();
        // The last save prepared: one that found nothing to send went nowhere.
        const sending = onItsWay();
        model.local = copy(sending ? sending.values : model.stored);
        model.ownDirty = !!sending;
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
        const sending = model.line.filter(s => s.prepared && !s.finished);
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
        model.scope = { object: new TransactionScope(), mine: false, served: [] };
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

    // Everything settles; an order that says it is saved has the server agree already.
    log.push('await every save, then the scope ends, then refusals off');
    await awaitAll();
    if (model.scope) endScope(false);
    model.refused = false;
    __testWriteRefusal('');
    // A line deleted while new after a rolled-back scope had added it: the test server kept
    // what the rolled-back transaction wrote, so nothing is asked of it.
    const expectedItem = l => (l.deleted ? (l.state === 'new' && l.sentOnce ? storedItem(l.record) : '<no record>') : l.item);
    if (!o.isChanged) {
      check(fields.map(f => storedOrder(o, dbNames[f])), fields.map(f => model.local[f]),
            'the server, as the order says it is saved');
      check(lines.map(l => storedItem(l.record)), lines.map(expectedItem),
            'the server\'s lines, as the order says it is saved');
    }
    log.push('save()');
    o.save();
    check([o.isChanged, o.isModified, ...fields.map(f => storedOrder(o, dbNames[f]))],
          [false, false, ...fields.map(f => model.local[f])], 'the order on the server at the end');
    check(lines.map(l => storedItem(l.record)), lines.map(expectedItem),
          'the lines on the server at the end');
  };

  const only = __testGetEnv('QZ_RECORD_MODEL_SEED');
  // A sanitizer build runs several times slower (__testPatienceMs grows with it): fewer seeds
  // there, so the file still ends well within its ceiling.
  const slowdown = Math.max(1, __testPatienceMs / 30000);
  const count = Number(__testGetEnv('QZ_RECORD_MODEL_SEEDS') || Math.round(200 / slowdown));
  const first = Number(__testGetEnv('QZ_RECORD_MODEL_FIRST') || 1);
  const seeds = only ? [Number(only)] : Array.from({ length: count }, (_, i) => first + i);
  for (const seed of seeds) {
    const log = [];
    try {
      await runSeed(seed, log);
    } catch (e) {
      __testWriteRefusal('');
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
