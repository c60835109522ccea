// The very first scope the script ever opens, in each place where nothing of the engine watched
// for chains as the code that opens it began: one run of this file a place (QZ_FIRST_SCOPE names
// it; tests/CMakeLists.txt runs each), since a process's first scope comes only once. Nothing here
// may open a scope before the row of the place.
// - generator: in a generator's first step (TypeScript's helper for an async function compiled
//   for ES2015): the scope stays with the generator, the code that called the helper goes on in its
//   own chain in the same turn; then the generator steps stay the engine's own to the script (their
//   faces, and the frames of an error thrown through them);
// - async-generator: in an async generator's first step: the scope stays with the generator for its
//   later steps, asked for from anywhere, and the code that asked for the first value goes on in
//   its own chain in the same turn;
// - callbacks: in one of two callbacks of one kind that run in one round (two timers due together,
//   two immediates, two ticks): the other callback's save is no work of the scope.
(async () => {
  const place = __testGetEnv('QZ_FIRST_SCOPE');
  const { Customer } = await import('class:Customer');
  const requests = path => JSON.parse(__testRequests(path));
  const stands = c => {
    const w = requests('/record/edit').filter(r => r.params.ID === c.id).pop();
    return !!w && !w.failed && (!w.tid || requests('/transaction/commit').some(e => e.tid === w.tid));
  };
  const storedCustomer = name => {
    const c = new Customer();
    c.name = name;
    c.city = 'Start';
    c.save();
    return c;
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
      let release;
      const hold = new Promise(resolve => { release = resolve; });
      const scoped = __awaiter(this, void 0, void 0, function* () {
        const scope = new TransactionScope();
        a.city = 'Rolled back';
        a.save();
        yield hold;
        a.credit = 7;
        a.save();
        scope.rollback();
      });
      // The caller's own work, in the turn the generator's first step handed back.
      b.city = 'Saved';
      b.save();
      release();
      await scoped;
      eq([stands(a), a.isModified, a.credit, stands(b), b.isModified], [false, true, 7, true, false],
         'the first scope ever, opened in an __awaiter step: the caller\'s save() in the same turn stands');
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
    const it = (async function* () {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      yield 1;
      a.credit = 7;
      a.save();
      scope.rollback();
    })();
    const first = it.next();
    // The asking code's own work, in the turn the first step handed back.
    b.city = 'Saved';
    b.save();
    await first;
    await new Promise(r => setTimeout(() => it.next().then(r), 1));
    eq([stands(a), a.isModified, a.credit, stands(b), b.isModified], [false, true, 7, true, false],
       'the first scope ever, opened in an async generator\'s first step');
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
      let scope;
      await new Promise(done => {
        let left = 2;
        start(() => {
          scope = new TransactionScope();
          a.city = 'Rolled back';
          a.save();
          if (--left === 0) done();
        });
        start(() => {
          b.city = 'Saved';
          b.save();
          if (--left === 0) done();
        });
      });
      scope.rollback();
      eq([stands(a), a.isModified, stands(b), b.isModified], [false, true, true, false],
         `two ${kind} callbacks, the first opening a scope: the other's save() stands`);
    }
  } else {
    throw new Error(`QZ_FIRST_SCOPE names no place: '${place}'`);
  }
})()
