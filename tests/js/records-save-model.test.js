// A seeded random test of a record's saves against a small model of what must hold. Each seed
// makes an order with two stored lines, then runs a random sequence of operations: edits of the
// order's fields, save(), saveAsync() (awaited at once, at a later await, or only at the end),
// cancel(), a line added, edited or deleted, awaits, and the test server's write delay and
// refusal switched on and off. After every operation the order's fields must be what the model
// says; every save must end as the model says (refused while refusals are on, saved otherwise);
// once everything has settled, and after one more save with refusals off, the server must hold
// what the model says, for the order and for every line ever made.
//
// The model's rules (what the record layer promises, DataRecordFormat.md):
// - A field edit changes the record's value at once.
// - A saveAsync is prepared at once when every save before it has finished (completed or
//   undone), else when the one before it finishes; it sends what the record holds then. One
//   lined up behind saves not settled yet that finds the record unchanged (isChanged) sends
//   nothing and is finished at once. Between
//   two awaits no save finishes except through save(), which finishes every lined-up save first,
//   in order, then saves itself.
// - A save succeeds exactly when refusals are off (they are switched only when nothing is on its
//   way); a save with nothing left to send settles as the one before it, which is the same.
// - A successful save makes what it sent the server's; a refused one changes nothing there.
// - cancel() puts the order's fields back to what the save on its way sends, or, with none on
//   its way, to what the server has.
// - Lines: the server ends with every line not deleted as it was last edited, and without every
//   line deleted, whenever it was deleted (a line deleted while its add was on its way too).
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

  const runSeed = async (seed, log) => {
    const random = generator(seed);
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (JSON.stringify(actual) !== JSON.stringify(expected))
        throw new Error(`${what}: ${JSON.stringify(actual)}, the model says ${JSON.stringify(expected)}`);
    };

    const o = new demoOrder();
    o.number = `N${seed}`;
    o.customer = 'C0';
    const lines = [];
    for (const item of ['first', 'second']) {
      const l = o.lines.add();
      l.item = item;
      l.quantity = 1;
      lines.push({ record: l, item, deleted: false });
    }
    o.save();

    const model = {
      local: { number: o.number, customer: o.customer },
      stored: { number: o.number, customer: o.customer },
      refused: false,
      // Saves not yet awaited: { promise, prepared, finished, values }.
      line: [],
    };
    const copy = values => ({ ...values });
    // The lined-up saves finish in order: those not prepared send what the record holds now.
    const finishLine = () => {
      for (const save of model.line) {
        if (save.finished) continue;
        if (!save.prepared) save.values = copy(model.local);
        save.prepared = save.finished = true;
        if (!model.refused) model.stored = copy(save.values);
      }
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
    };
    let saves = 0;

    const operations = [
      [6, 'edit', () => {
        const field = pick(fields);
        const value = pick(['a', 'b', 'c', 'd']);
        log.push(`o.${field} = '${value}'`);
        o[field] = value;
        model.local[field] = value;
      }],
      [5, 'saveAsync', async () => {
        const mode = pick(['at once', 'later', 'at the end']);
        const number = ++saves;
        log.push(`saveAsync #${number}, awaited ${mode}`);
        const ready = model.line.every(s => s.finished);
        // Behind saves not settled yet, with nothing left to send: finished at once.
        const nothingToSend = ready && model.line.length > 0 && !o.isChanged;
        const save = {
          promise: o.saveAsync(), number, prepared: ready, finished: nothingToSend,
          values: ready ? copy(model.local) : null,
          expected: model.refused ? refusal : 'saved',
        };
        model.line.push(save);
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
        if (!model.refused) model.stored = copy(model.local);
        check(got, model.refused ? refusal : 'saved', 'the outcome of save()');
      }],
      [2, 'cancel', () => {
        log.push('o.cancel()');
        o.cancel();
        // The last save prepared: one that found nothing to send went nowhere, and its values
        // are what the server has then anyway.
        const onItsWay = [...model.line].reverse().find(s => !s.finished && s.prepared);
        model.local = copy(onItsWay ? onItsWay.values : model.stored);
      }],
      [2, 'add a line', () => {
        const item = pick(['x', 'y', 'z']);
        log.push(`add line ${lines.length} '${item}'`);
        const l = o.lines.add();
        l.item = item;
        l.quantity = 2;
        lines.push({ record: l, item, deleted: false });
      }],
      [2, 'edit a line', () => {
        const live = lines.filter(l => !l.deleted);
        if (!live.length) return;
        const l = pick(live);
        const item = pick(['p', 'q', 'r']);
        log.push(`line ${lines.indexOf(l)}.item = '${item}'`);
        l.record.item = item;
        l.item = item;
      }],
      [2, 'delete a line', () => {
        const live = lines.filter(l => !l.deleted);
        if (!live.length) return;
        const l = pick(live);
        log.push(`delete line ${lines.indexOf(l)}`);
        l.record.delete();
        l.deleted = true;
      }],
      [2, 'await', async () => {
        log.push('await every save');
        await awaitAll();
      }],
      [1, 'refusals', async () => {
        await awaitAll();
        model.refused = !model.refused;
        log.push(`await every save, then refusals ${model.refused ? 'on' : 'off'}`);
        __testWriteRefusal(model.refused ? refusal : '');
      }],
      [1, 'delay', () => {
        const ms = pick([0, 1, 3]);
        log.push(`write delay ${ms} ms`);
        __testWriteDelay(ms);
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
    log.push('await every save, then refusals off');
    await awaitAll();
    model.refused = false;
    __testWriteRefusal('');
    if (!o.isChanged) {
      check(fields.map(f => storedOrder(o, dbNames[f])), fields.map(f => model.local[f]),
            'the server, as the order says it is saved');
      check(lines.map(l => storedItem(l.record)), lines.map(l => (l.deleted ? '<no record>' : l.item)),
            'the server\'s lines, as the order says it is saved');
    }
    log.push('save()');
    o.save();
    check([o.isChanged, ...fields.map(f => storedOrder(o, dbNames[f]))],
          [false, ...fields.map(f => model.local[f])], 'the order on the server at the end');
    check(lines.map(l => storedItem(l.record)), lines.map(l => (l.deleted ? '<no record>' : l.item)),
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
      throw new Error(`seed ${seed} failed (replay: QZ_RECORD_MODEL_SEED=${seed}): ${e.message}\n` +
                      log.map((op, i) => `  ${i + 1}. ${op}`).join('\n'));
    } finally {
      __testWriteRefusal('');
      __testWriteDelay(0);
    }
  }
})()
