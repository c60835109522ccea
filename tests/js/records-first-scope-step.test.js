// The very first scope the script ever opens, opened in a generator's first step (TypeScript's
// helper for an async function compiled for ES2015): the scope stays with the generator, and the
// code that called the helper goes on in its own chain in the same turn. Nothing here may open a
// scope before that row; the rows after it check that the generator steps stay the engine's own
// to the script (their faces, and the frames of an error thrown through them).
(async () => {
  const { Customer } = await import('class:Customer');
  const requests = path => JSON.parse(__testRequests(path));
  const stands = (path, c) => {
    const w = requests(path).filter(r => r.params.ID === c.id).pop();
    return !!w && !w.failed && (!w.tid || requests('/transaction/commit').some(e => e.tid === w.tid));
  };
  const edited = c => stands('/record/edit', c);
  const storedCustomer = name => {
    const c = new Customer();
    c.name = name;
    c.city = 'Start';
    c.save();
    return c;
  };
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
    eq([edited(a), a.isModified, a.credit, edited(b), b.isModified], [false, true, 7, true, false],
       'the first scope ever, opened in an __awaiter step: the caller\'s save() in the same turn stands');
  }

  // The steps look and throw as the engine's own.
  const steps = Object.getPrototypeOf(function* () {}).prototype;
  for (const name of ['next', 'throw', 'return']) {
    const d = Object.getOwnPropertyDescriptor(steps, name);
    eq([typeof d.value, d.value.name, d.value.length, d.writable, d.enumerable, d.configurable,
        /\[native code\]/.test(Function.prototype.toString.call(d.value)), 'prototype' in d.value],
       ['function', name, 1, true, false, true, true, false], `the generator step ${name}`);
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
  // Values go in and out as they do without the steps' wrapping.
  const echo = function* () { let v = yield 1; while (true) v = yield v * 2; };
  const it = echo();
  eq([it.next('ignored').value, it.next(4).value, it.return(9), it.next(1)],
     [1, 8, { value: 9, done: true }, { done: true }], 'values through the steps');
})()
