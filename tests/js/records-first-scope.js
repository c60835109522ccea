// The very first scope the script ever opens, in each place where nothing of the engine's async
// context had been entered as the code that opens it began: one run of this file a place
// (QZ_FIRST_SCOPE names it; tests/CMakeLists.txt runs each), since a process's first scope comes
// only once. Nothing here may open a scope before the row of the place.
// Which saves the scope holds is judged against Node's own AsyncLocalStorage (the oracle), whose
// store is entered at the same moment as the scope opens, as the program enters its own: each
// save is asked of the oracle where it is made (the innermost open scope its store names, or
// none), and the server must hold it in the scope's transaction exactly then. The answers the
// rows expect are the rule's: a scope holds the rest of the synchronous run that opened it and
// what starts from there, never a callback registered elsewhere.
// - generator: in a generator's first step (TypeScript's helper for an async function compiled
//   for ES2015): the generator's later steps are in the scope, and so is the rest of the caller's
//   synchronous run after the helper handed back (the step ran in it); a reaction registered
//   before the helper began is not; then the generator steps stay the engine's own to the script
//   (their faces, and the frames of an error thrown through them);
// - async-generator: in an async generator's first step: a later step asked for from a timer
//   registered after the first step is in the scope, as is the rest of the asking code's
//   synchronous run; a later step asked for from a reaction registered before the generator
//   began is not (a step runs where it is asked for);
// - callbacks: in one of two callbacks of one kind that run in one round (two timers due together,
//   two immediates, two ticks, two microtasks, two library Timers): the other callback's save is
//   no work of the scope;
// - same-round: in the continuation of an await made before it, next to another continuation of
//   an await made before it that runs in the same round: the other's save is none of the scope's;
// - timer-round: likewise, the other continuation going on after its own timer of 20 ms, which
//   it registers in that round: its save, 20 ms later, is none of the scope's;
// - import-one: `await importOne()` in a continuation, importOne opening the scope before its
//   first await, beside an unrelated async function started before: the unrelated function's
//   save is none of the scope's.
// In these three the program's answer is also written down, since before any store was ever
// entered Node gives an await no resource of its own and its own store would share the fault.
(async () => {
  const place = __testGetEnv('QZ_FIRST_SCOPE');
  const { Customer } = await import('class:Customer');
  const oracle = new (require('async_hooks').AsyncLocalStorage)();
  const requests = path => JSON.parse(__testRequests(path));
  // Whether the customer's last edit stands on a transactional server: served, in no
  // transaction or in one that committed.
  const stands = c => {
    const w = requests('/record/edit').filter(r => r.params.ID === c.id).pop();
    return !!w && !w.failed && (!w.tid || requests('/transaction/commit').some(e => e.tid === w.tid));
  };
  // Whether the customer's last edit came in a transaction.
  const inTransaction = c => {
    const w = requests('/record/edit').filter(r => r.params.ID === c.id).pop();
    return !!w && w.tid !== 0;
  };
  const storedCustomer = name => {
    const c = new Customer();
    c.name = name;
    c.city = 'Start';
    c.save();
    return c;
  };
  // A scope opens, and the oracle's store is entered with it: { scope, parent (the innermost open
  // node where it opened), open }.
  const innermost = node => {
    while (node && !node.open) node = node.parent;
    return node || null;
  };
  const openScope = () => {
    const parent = innermost(oracle.getStore());
    const scope = new TransactionScope();
    enterForCallback(oracle, { scope, parent, open: true });
    return oracle.getStore();
  };
  const rollBack = node => {
    node.scope.rollback();
    node.open = false;
  };
  // A save, with the oracle's answer where it is made: 'the scope' or 'none'.
  const answers = {};
  const outside = name => answers[name] === 'none';
  const save = (name, c) => {
    answers[name] = innermost(oracle.getStore()) ? 'the scope' : 'none';
    c.save();
    // Held by the scope's transaction exactly when the oracle names the scope.
    eq(inTransaction(c), answers[name] === 'the scope', `${name}'s save() in the transaction as the oracle says (${answers[name]})`);
  };

  if (place === 'generator') {
    const __awaiter = function (thisArg, _arguments, P, generator) {
      function adopt(value) { return value instanceof P ? value : new P(function (resolve) { resolve(value); }); }
      return new (P || (P = Promise))(function (resolve, reject) {
        function fulfilled(value) { try { step(generator.next(value)); } catch (e) { reject(e); } }
        function rejected(value) { try { step(generator['throw'](value)); } catch (e) { reject(e); } }
        function step(result) { result.done ? resolve(result.value) : adopt(result.value).then(fulfilled, rejected); }
        step((generator = generator.apply(thisArg, _arguments || [])).next());
      });
    };

    {
      const a = storedCustomer('First step a');
      const b = storedCustomer('First step b');
      const c = storedCustomer('First step c');
      let release;
      const hold = new Promise(resolve => { release = resolve; });
      let openGate;
      const gate = new Promise(resolve => { openGate = resolve; });
      // A reaction registered before the helper began, run while the scope is open: its save is
      // none of the scope's; it lets the generator take its next step.
      const early = gate.then(() => {
        c.city = 'Saved';
        save('c, in a reaction registered before', c);
        release();
      });
      const scoped = __awaiter(this, void 0, void 0, function* () {
        const node = openScope();
        a.city = 'Rolled back';
        save('a, in the first step', a);
        yield hold;
        a.credit = 7;
        save('a, in a later step', a);
        rollBack(node);
      });
      // The caller's synchronous run goes on after the first step, which opened the scope in it.
      b.city = 'Rolled back';
      save('b, by the caller after the first step', b);
      openGate();
      await early;
      await scoped;
      // In the order the saves were made.
      eq(answers, { 'a, in the first step': 'the scope', 'b, by the caller after the first step': 'the scope',
                    'c, in a reaction registered before': 'none', 'a, in a later step': 'the scope' },
         'the oracle\'s answers: the first step entered the scope in its caller\'s synchronous run');
      const [bOut, cOut] = [outside('b, by the caller after the first step'), outside('c, in a reaction registered before')];
      eq([stands(a), a.isModified, a.credit, stands(b), b.isModified, stands(c), c.isModified],
         [false, true, 7, bOut, !bOut, cOut, !cOut],
         'the first scope ever, opened in an __awaiter step, rolled back: what the oracle names none of it stands');
    }

    // The steps look and throw as the engine's own.
    const steps = Object.getPrototypeOf(function* () {}).prototype;
    const asyncSteps = Object.getPrototypeOf(async function* () {}).prototype;
    for (const [kind, prototype] of [['generator', steps], ['async generator', asyncSteps]])
      for (const name of ['next', 'throw', 'return']) {
        const d = Object.getOwnPropertyDescriptor(prototype, name);
        eq([typeof d.value, d.value.name, d.value.length, d.writable, d.enumerable, d.configurable,
            /\[native code\]/.test(Function.prototype.toString.call(d.value)), 'prototype' in d.value],
           ['function', name, 1, true, false, true, true, false], `the ${kind} step ${name}`);
      }
    const frames = e => e.stack.split('\n').filter(l => /^\s+at /.test(l)).map(l => l.trim().split(' (')[0]);
    const thrower = function* thrower() { throw new Error('from the step'); };
    let caught;
    try {
      (function caller() { thrower().next(); })();
    } catch (e) {
      caught = e;
    }
    eq(frames(caught).slice(0, 3), ['at thrower', 'at thrower.next', 'at caller'],
       'an error thrown in a step shows the engine\'s frames only');
    // A step on something that is no generator fails as the engine's does.
    throwsMsg(() => steps.next.call({}), 'Method [Generator].prototype.next called on incompatible receiver #<Object>',
              'a step of no generator');
    await rejectsMsg(asyncSteps.next.call({}),
                     'Method [AsyncGenerator].prototype.next called on incompatible receiver #<Object>',
                     'an async step of no async generator');
    // Values go in and out as they do without the steps' wrapping.
    const echo = function* () { let v = yield 1; while (true) v = yield v * 2; };
    const it = echo();
    eq([it.next('ignored').value, it.next(4).value, it.return(9), it.next(1)],
       [1, 8, { value: 9, done: true }, { done: true }], 'values through the steps');
  } else if (place === 'async-generator') {
    const a = storedCustomer('First async step a');
    const b = storedCustomer('First async step b');
    const d = storedCustomer('First async step d');
    let openGate;
    const gate = new Promise(resolve => { openGate = resolve; });
    let it = null;
    // A reaction registered before the generator began asks for its last step: the step runs
    // where it is asked for, outside the scope.
    const last = gate.then(() => it.next());
    it = (async function* () {
      const node = openScope();
      a.city = 'Rolled back';
      save('a, in the first step', a);
      yield 1;
      a.credit = 7;
      save('a, in a step asked for from a timer of the scope', a);
      yield 2;
      d.city = 'Saved';
      save('d, in a step asked for from a reaction registered before', d);
      rollBack(node);
    })();
    const first = it.next();
    // The asking code's synchronous run goes on after the first step, which opened the scope in it.
    b.city = 'Rolled back';
    save('b, by the asking code after the first step', b);
    await first;
    await new Promise(r => setTimeout(() => it.next().then(r), 1));
    openGate();
    await last;
    // In the order the saves were made.
    eq(answers, { 'a, in the first step': 'the scope', 'b, by the asking code after the first step': 'the scope',
                  'a, in a step asked for from a timer of the scope': 'the scope',
                  'd, in a step asked for from a reaction registered before': 'none' },
       'the oracle\'s answers: an async generator\'s step runs where it is asked for');
    const [bOut, dOut] = [outside('b, by the asking code after the first step'),
                          outside('d, in a step asked for from a reaction registered before')];
    eq([stands(a), a.isModified, a.credit, stands(b), b.isModified, stands(d), d.isModified],
       [false, true, 7, bOut, !bOut, dOut, !dOut],
       'the first scope ever, opened in an async generator\'s first step, rolled back: what the oracle names none of it stands');
  } else if (place === 'callbacks') {
    const kinds = [
      ['setTimeout', f => setTimeout(f, 0)],
      ['setImmediate', f => setImmediate(f)],
      ['process.nextTick', f => process.nextTick(f)],
      ['queueMicrotask', f => queueMicrotask(f)],
      ['the library\'s Timer', f => new Timer(1, function () { this.clear(); f(); }).start()],
    ];
    // Only the first kind meets the very first scope; the others check the same after it.
    for (const [kind, start] of kinds) {
      const a = storedCustomer(`First ${kind} a`);
      const b = storedCustomer(`First ${kind} b`);
      let node;
      await new Promise(done => {
        let left = 2;
        start(() => {
          node = openScope();
          a.city = 'Rolled back';
          save(`a, in the first ${kind} callback`, a);
          if (--left === 0) done();
        });
        start(() => {
          b.city = 'Saved';
          save(`b, in the second ${kind} callback`, b);
          if (--left === 0) done();
        });
      });
      rollBack(node);
      eq([answers[`a, in the first ${kind} callback`], answers[`b, in the second ${kind} callback`]], ['the scope', 'none'],
         `the oracle's answers: each ${kind} callback runs in a resource of its own`);
      const bOut = outside(`b, in the second ${kind} callback`);
      eq([stands(a), a.isModified, stands(b), b.isModified], [false, true, bOut, !bOut],
         `two ${kind} callbacks, the first opening a scope: the other's save() is none of its work`);
    }
  } else if (['same-round', 'timer-round', 'import-one'].includes(place)) {
    const a = storedCustomer(`First ${place} a`);
    const b = storedCustomer(`First ${place} b`);
    let node;
    let unrelatedSaved;
    const saved = new Promise(resolve => { unrelatedSaved = resolve; });
    // Opens the scope before its first await, saves a and keeps the scope open until the
    // unrelated save was made.
    const importOne = async () => {
      node = openScope();
      a.city = 'Rolled back';
      save('a, in the scope', a);
      await saved;
      rollBack(node);
    };
    // Both functions await before any scope was ever opened; the opener's continuation comes
    // first.
    const [before, after] = place === 'timer-round' ? [() => sleep(5), () => sleep(25)] : [() => null, () => null];
    const opener = place === 'import-one'
      ? (async () => { await before(); await importOne(); })()
      : (async () => { await before(); return importOne(); })();
    const unrelated = (async () => {
      await after();
      b.city = 'Saved';
      save('b, by the unrelated function', b);
      unrelatedSaved();
    })();
    await Promise.all([opener, unrelated]);
    // The server's log first: the unrelated save went in no transaction and stands.
    eq([stands(a), a.isModified, stands(b), b.isModified, inTransaction(b)], [false, true, true, false, false],
       `the first scope ever, opened in a continuation (${place}), rolled back: the unrelated function's save stands`);
    eq(answers, { 'a, in the scope': 'the scope', 'b, by the unrelated function': 'none' },
       `the oracle's answers (${place}): every await has a resource of its own`);
  } else {
    throw new Error(`QZ_FIRST_SCOPE names no place: '${place}'`);
  }
})()
