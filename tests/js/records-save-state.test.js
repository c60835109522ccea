// A record's state stays true while its saves are on their way: a detail deleted or added, a
// cancel, a scope's end and a save made while a save of the record is still on its way each end
// with the server holding what the user last asked for, and the record telling the truth about
// it. The server answers every record write late, so that each save is still on its way when the
// next operation is made.
(async () => {
  const { Customer } = await import('class:Customer');
  const { demoOrder } = await import('class:demoOrder');
  const { Order } = await import('class:Order');
  const refusal = 'The record is locked by another user';
  const requests = path => JSON.parse(__testRequests(path));
  const city = c => __testStoredValue('DemoCustomer', c.id, 'CITY');
  const item = l => __testStoredValue('DemoOrderLine', l.id, 'ITEM');
  const gone = '<no record>';
  // The record of that row a query reads again: another object than the one the script holds.
  const readAgain = c => Customer.select().find(x => x.id === c.id);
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

  const storedCustomer = name => {
    const c = new Customer();
    c.name = name;
    c.city = 'Start';
    c.save();
    return c;
  };
  // An order with its lines l1, l2 and l3 stored.
  const storedOrder = number => {
    const o = new demoOrder();
    o.number = number;
    for (const name of ['l1', 'l2', 'l3']) {
      const l = o.lines.add();
      l.item = name;
      l.quantity = 1;
    }
    o.save();
    return o;
  };
  const linesOf = o => [0, 1, 2].map(i => o.lines[i]);

  // One async function called twice from one place, by a map or by a loop, so that the two
  // calls have the same caller at the same position: the call that opens a scope (the first or
  // the second, as its first statement or after an await) rolls it back once the other call's
  // save (saveAsync or save(), made before or after an await) of an unrelated stored record has
  // ended; that save went in no scope, stands on the server and reads saved. The function is
  // written in each of the forms an async function takes (an arrow with and without
  // parentheses, a function expression, a method), since the place the engine reports for the
  // start of a call differs by form; its text is made here and evaluated in the row.
  const jobBody = `{
    if (i === scoped) {
      if (opens !== 'first') await null;
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      await a.saveAsync();
      await saved;
      scope.rollback();
      return 'rolled back';
    }
    if (saves === 'saveAsync after an await') await null;
    b.city = 'Saved';
    if (saves === 'save()') b.save();
    else await b.saveAsync();
    savedNow();
    return 'saved';
  }`;
  const forms = {
    'an arrow': `(async i => ${jobBody})`,
    'an arrow with parentheses': `(async (i) => ${jobBody})`,
    'a function': `(async function job(i) ${jobBody})`,
    'a method': `({ async job(i) ${jobBody} }).job`,
  };
  const formNames = Object.keys(forms);
  const calledTwice = [];
  for (const caller of ['map', 'loop'])
    for (const scoped of [1, 2])
      for (const opens of ['first', 'after an await'])
        for (const saves of ['saveAsync', 'save()', 'saveAsync after an await']) {
          // Each form in turn, so that each meets the first call opening its scope at once.
          const form = formNames[(calledTwice.length + (caller === 'loop' ? 1 : 0)) % formNames.length];
          calledTwice.push({
            name: `one function (${form}) called twice by a ${caller}: call ${scoped} rolls back a scope opened ` +
                  `${opens === 'first' ? 'as its first statement' : opens}, the other call's ${saves} stands`,
            run: async () => {
              const a = storedCustomer(`Twice ${caller} ${scoped} a`);
              const b = storedCustomer(`Twice ${caller} ${scoped} b`);
              let savedNow;
              const saved = new Promise(resolve => { savedNow = resolve; });
              const job = eval(forms[form]);
              let told;
              if (caller === 'map') {
                told = await Promise.all([1, 2].map(job));
              } else {
                const calls = [];
                for (let i = 1; i <= 2; i++) calls.push(job(i));
                told = await Promise.all(calls);
              }
              return [[told, edited(b), b.isModified, edited(a), a.isModified],
                      [scoped === 1 ? ['rolled back', 'saved'] : ['saved', 'rolled back'], true, false, false, true]];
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
    const scope = new TransactionScope();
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
    const scope = new TransactionScope();
    a.city = 'Rolled back';
    a.save();
    yield 1;
    a.credit = 7;
    await a.saveAsync();
    yield 2;
    await saved;
    scope.rollback();
  };
  const openers = {
    'a native async function': async (a, saved) => {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      await null;
      a.credit = 7;
      await a.saveAsync();
      await saved;
      scope.rollback();
    },
    'an ES2015 __awaiter function': (a, saved) => __awaiter(this, void 0, void 0, function* () {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      yield a.saveAsync();
      a.credit = 7;
      a.save();
      yield saved;
      scope.rollback();
    }),
    'a generator coroutine': (a, saved) => co(function* () {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      yield a.saveAsync();
      a.credit = 7;
      a.save();
      yield saved;
      scope.rollback();
    }),
    'a .then chain': (a, saved) => {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      return Promise.resolve()
        .then(() => { a.credit = 7; return a.saveAsync(); })
        .then(() => saved)
        .then(() => scope.rollback());
    },
    'a plain helper opening the scope': async (a, saved) => {
      const scope = openScope();
      a.city = 'Rolled back';
      a.save();
      await null;
      a.credit = 7;
      await a.saveAsync();
      await saved;
      scope.rollback();
    },
    // The engine calls a thenable's `then` from a job of its own: the code that awaited it (or
    // resolved a promise with it) started that call.
    'a thenable awaited inside': async (a, saved) => {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      await { then(resolve) { a.credit = 7; a.save(); resolve(); } };
      await saved;
      scope.rollback();
    },
    'a promise resolved with a thenable inside': async (a, saved) => {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      await new Promise(resolve => resolve({ then(done) { a.credit = 7; a.saveAsync().then(done); } }));
      await saved;
      scope.rollback();
    },
    'calls 700 deep after a promise': async (a, saved) => {
      const scope = new TransactionScope();
      Promise.resolve();
      deep(700, () => { a.city = 'Rolled back'; a.save(); });
      await Promise.resolve();
      await deep(700, () => { a.credit = 7; return a.saveAsync(); });
      await saved;
      scope.rollback();
    },
    // An async generator's body is the opener: what it does after a yield is its work, whoever
    // asks for the next value and from wherever.
    'an async generator consumed by for await': async (a, saved) => {
      for await (const row of scopingRows(a, { saved })()) void row;
    },
    'an async generator stepped from a timer': async (a, saved) => {
      const it = (async function* () {
        const scope = new TransactionScope();
        a.city = 'Rolled back';
        a.save();
        yield 1;
        a.credit = 7;
        a.save();
        await saved;
        scope.rollback();
      })();
      await it.next();
      await new Promise(r => setTimeout(() => it.next().then(r), 1));
    },
  };
  for (const [kind, after] of Object.entries(later))
    openers[`${kind} started inside`] = async (a, saved) => {
      const scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
      await after(() => { a.credit = 7; a.save(); });
      await saved;
      scope.rollback();
    };
  const shapes = Object.entries(openers).map(([shape, opener], n) => ({
    name: `${shape}: the scope holds its work before and after its first await, not another's save`,
    run: async () => {
      const a = storedCustomer(`Shape ${n} a`);
      const b = storedCustomer(`Shape ${n} b`);
      let savedNow;
      const saved = new Promise(resolve => { savedNow = resolve; });
      setTimeout(() => {
        b.city = 'Saved';
        b.save();
        savedNow();
      }, 0);
      await opener(a, saved);
      return [[edited(a), a.isModified, a.credit, edited(b), b.isModified], [false, true, 7, true, false]];
    },
  }));
  // The same shapes under Node's own AsyncLocalStorage.run, the code after the scope's opening
  // run inside it: every piece of the opener's work sees the store, the other code none. Node 18
  // carries it alike, so the rows above ask of scopes what Node gives its own stores.
  const nodeAgrees = () => {
    const text = `
      const { AsyncLocalStorage } = require('async_hooks');
      const als = new AsyncLocalStorage();
      ${__awaiter.toString().replace(/^function/, 'const __awaiter = function')};
      const co = ${co.toString()};
      const deep = ${deep.toString()};
      const later = {
        setTimeout: f => new Promise(r => setTimeout(() => { f(); r(); }, 1)),
        setInterval: f => new Promise(r => { const t = setInterval(() => { clearInterval(t); f(); r(); }, 1); }),
        setImmediate: f => new Promise(r => setImmediate(() => { f(); r(); })),
        'process.nextTick': f => new Promise(r => process.nextTick(() => { f(); r(); })),
        queueMicrotask: f => new Promise(r => queueMicrotask(() => { f(); r(); })),
      };
      // Each opener records the store where the scope's opener saves.
      const openers = {
        native: async (save, saved) => { save(); await null; save(); await saved; save(); },
        awaiter: (save, saved) => __awaiter(this, void 0, void 0, function* () { save(); yield null; save(); yield saved; save(); }),
        coroutine: (save, saved) => co(function* () { save(); yield null; save(); yield saved; save(); }),
        then: (save, saved) => { save(); return Promise.resolve().then(save).then(() => saved).then(save); },
        deep: async (save, saved) => { await Promise.resolve(); deep(700, save); await deep(700, () => { save(); return null; }); await saved; save(); },
        asyncGenerator: async (save, saved) => {
          for await (const v of (async function* () { save(); yield 1; save(); await null; save(); yield 2; await saved; save(); })()) void v;
        },
      };
      for (const [kind, after] of Object.entries(later))
        openers[kind] = async (save, saved) => { save(); await after(save); await saved; save(); };
      (async () => {
        for (const [name, opener] of Object.entries(openers)) {
          const seen = [];
          let other;
          let savedNow;
          const saved = new Promise(r => { savedNow = r; });
          setTimeout(() => { other = als.getStore(); savedNow(); }, 0);
          await als.run('scope', () => opener(() => seen.push(als.getStore()), saved));
          if (!seen.length || seen.some(s => s !== 'scope') || other !== undefined) {
            console.error(name, JSON.stringify(seen), other);
            process.exit(1);
          }
        }
      })();`;
    const fs = require('fs');
    const file = require('path').join(require('os').tmpdir(), `qz-als-${process.pid}.js`);
    fs.writeFileSync(file, text);
    try {
      return __testRun('node', file);
    } finally {
      fs.unlinkSync(file);
    }
  };

  // Pieces of code started side by side, one opening a scope: nothing of the other joins it.
  let save;  // the consumer's own save, in the async generator rows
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
              scope = new TransactionScope();
              a.city = 'Rolled back';
              a.save();
              if (promise) Promise.resolve(1).then(() => {});
              if (--left === 0) done();
            });
            start(() => {
              b.city = 'Saved';
              b.save();
              if (--left === 0) done();
            });
          });
          scope.rollback();
          return [[edited(a), a.isModified, edited(b), b.isModified], [false, true, true, false]];
        },
      }))),
    // A scope opened in a generator's first step stays with the generator: the runner's caller
    // goes on in its own chain from the moment the step hands control back.
    ...[['an ES2015 __awaiter function', f => __awaiter(this, void 0, void 0, f)], ['a generator coroutine', co],
        ['a generator stepped by hand', f => { const it = f(); return it.next().value.then(() => { it.next(); }); }]]
      .map(([runner, run]) => ({
        name: `${runner} that opens a scope in its first step: the caller's save() in the same turn stands`,
        run: async () => {
          const a = storedCustomer(`First step ${runner} a`);
          const b = storedCustomer(`First step ${runner} b`);
          let release;
          const hold = new Promise(resolve => { release = resolve; });
          const scoped = run(function* () {
            const scope = new TransactionScope();
            a.city = 'Rolled back';
            a.save();
            yield hold;
            a.credit = 7;
            a.save();
            scope.rollback();
          });
          b.city = 'Saved';
          b.save();
          release();
          await scoped;
          return [[edited(a), a.isModified, a.credit, edited(b), b.isModified], [false, true, 7, true, false]];
        },
      })),
    // An async generator that opens a scope (in its first step, or after an await of its body)
    // keeps it for the rest of its body, whoever asks for the next value and from wherever; the
    // code that asks goes on in its own chain, so its save between two steps stands.
    ...[false, 'a value', 'a promise'].flatMap(late => [
      ['for await', async it => {
        for await (const v of { [Symbol.asyncIterator]: () => it }) if (v === 1) save();
      }],
      ['next() from a timer', async it => {
        await it.next();
        save();
        await new Promise(r => setTimeout(() => it.next().then(() => it.next()).then(r), 1));
      }],
    ].map(([consumer, consume]) => ({
      name: `an async generator opening a scope ${late ? `after its body awaited ${late}` : 'in its first step'}, ` +
            `consumed by ${consumer}: the consumer's save() between the steps stands`,
      run: async () => {
        const a = storedCustomer(`Async generator ${late} ${consumer} a`);
        const b = storedCustomer(`Async generator ${late} ${consumer} b`);
        save = () => { b.city = 'Saved'; b.save(); };
        await consume(scopingRows(a, { late })());
        return [[edited(a), a.isModified, a.credit, edited(b), b.isModified], [false, true, 7, true, false]];
      },
    }))),
    {
      // A scope the code asking for values opens is not the generator's: a step asked for by
      // other code (a timer registered before the scope) runs in that code's chain.
      name: 'an async generator stepped inside a scope and then by a timer from outside: the timer\'s step is not the scope\'s work',
      run: async () => {
        const a = storedCustomer('Async generator outside a');
        const b = storedCustomer('Async generator outside b');
        const it = (async function* () {
          yield 1;
          yield 2;
          a.city = 'Saved';
          a.save();
          yield 3;
        })();
        let step;
        const stepped = new Promise(resolve => { step = resolve; });
        setTimeout(() => it.next().then(step), 0);
        await it.next();
        const scope = new TransactionScope();
        b.city = 'Rolled back';
        b.save();
        await it.next();
        await stepped;
        scope.rollback();
        return [[edited(a), a.isModified, edited(b), b.isModified], [true, false, false, true]];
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
          a.save();
          yield 1;
          await null;
          a.credit = 7;
          await a.saveAsync();
          yield 2;
          c.city = 'Saved';
          c.save();
        })();
        const scope = new TransactionScope();
        await it.next();
        await it.next();
        scope.rollback();
        await it.next();
        return [[edited(a), a.isModified, a.credit, edited(c), c.isModified], [false, true, 7, true, false]];
      },
    },
    {
      // Its promise's resolution is all the engine shows of its end, as of any older promise
      // resolved then: the caller's save is refused rather than joined to the scope or kept out
      // of it by a guess.
      name: 'an async function that opens a scope and returns without an await: the caller\'s save() after it is refused',
      run: async () => {
        const a = storedCustomer('Returns a');
        const b = storedCustomer('Returns b');
        const scoped = async () => {
          const scope = new TransactionScope();
          a.city = 'Rolled back';
          a.save();
          return scope;
        };
        const opened = scoped();
        let message = '';
        b.city = 'Not sent';
        try {
          b.save();
        } catch (e) {
          message = e.message;
        }
        (await opened).rollback();
        return [[message.startsWith('A TransactionScope is open, but this code cannot be told'), edited(a), a.isModified,
                 edits(b).length, b.isModified],
                [true, false, true, 0, true]];
      },
    },
    {
      name: 'a thenable other code awaits while a scope is open: its then\'s save() stands',
      run: async () => {
        const a = storedCustomer('Thenable a');
        const b = storedCustomer('Thenable b');
        let opened, release;
        const open = new Promise(resolve => { opened = resolve; });
        const hold = new Promise(resolve => { release = resolve; });
        const scoped = (async () => {
          const scope = new TransactionScope();
          a.city = 'Rolled back';
          a.save();
          opened();
          await hold;
          scope.rollback();
        })();
        await open;
        await { then(resolve) { b.city = 'Saved'; b.save(); resolve(); } };
        release();
        await scoped;
        return [[edited(a), a.isModified, edited(b), b.isModified], [false, true, true, false]];
      },
    },
    {
      name: 'two classes\' async run() called from one place: one rolls back its scope, the other\'s save() stands',
      run: async () => {
        const a = storedCustomer('Run a');
        const b = storedCustomer('Run b');
        let savedNow;
        const saved = new Promise(resolve => { savedNow = resolve; });
        class Opening {
          async run() {
            const scope = new TransactionScope();
            a.city = 'Rolled back';
            await a.saveAsync();
            await saved;
            scope.rollback();
            return 'rolled back';
          }
        }
        class Saving {
          async run() {
            b.city = 'Saved';
            b.save();
            savedNow();
            return 'saved';
          }
        }
        const told = await Promise.all([new Opening(), new Saving()].map(o => o.run()));
        return [[told, edited(a), a.isModified, edited(b), b.isModified], [['rolled back', 'saved'], false, true, true, false]];
      },
    },
    {
      name: 'one function with a regexp and a template as parameter defaults called twice from one place: one call\'s rollback leaves the other\'s saveAsync',
      run: async () => {
        const a = storedCustomer('Defaults a');
        const b = storedCustomer('Defaults b');
        let savedNow;
        const saved = new Promise(resolve => { savedNow = resolve; });
        async function job(i, pattern = /^(\d+)$/, label = `job ${i}`) {
          if (pattern.test(String(i)) && label === 'job 1') {
            const scope = new TransactionScope();
            a.city = 'Rolled back';
            await a.saveAsync();
            await saved;
            scope.rollback();
            return 'rolled back';
          }
          b.city = 'Saved';
          await b.saveAsync();
          savedNow();
          return 'saved';
        }
        const told = await Promise.all([1, 2].map(i => job(i)));
        return [[told, edited(a), a.isModified, edited(b), b.isModified], [['rolled back', 'saved'], false, true, true, false]];
      },
    },
  ];

  // Each row: what it does while the writes wait, and what must hold once all has settled.
  const rows = [
    {
      name: 'a detail deleted while the master\'s save is on its way is deleted by the next saveAsync',
      run: async () => {
        const o = storedOrder('D-1');
        const [l1, l2, l3] = linesOf(o);
        l1.delete();
        const first = o.saveAsync();
        l2.delete();
        await Promise.all([first, o.saveAsync()]);
        return [[item(l1), item(l2), item(l3), o.isModified], [gone, gone, 'l3', false]];
      },
    },
    {
      name: 'a detail deleted while the master\'s save is on its way is deleted by the next save()',
      run: async () => {
        const o = storedOrder('D-2');
        const [l1, l2, l3] = linesOf(o);
        l1.delete();
        const first = o.saveAsync();
        l2.delete();
        o.save();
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
        const add = o.saveAsync();
        l4.delete();
        await add;
        const pending = o.isModified;
        await o.saveAsync();
        return [[pending, item(l4), o.isModified], [true, gone, false]];
      },
    },
    {
      name: 'cancel() while a save is on its way keeps what the save sends',
      run: async () => {
        const c = storedCustomer('Cancel 1');
        c.city = 'A';
        const save = c.saveAsync();
        c.cancel();
        const after = [c.city, c.isModified];
        await save;
        c.credit = 7;
        await c.saveAsync();
        return [[after, city(c), c.city, c.isModified], [['A', true], 'A', 'A', false]];
      },
    },
    {
      name: 'cancel() while a save is on its way drops only the edit made since',
      run: async () => {
        const c = storedCustomer('Cancel 2');
        c.city = 'A';
        const save = c.saveAsync();
        c.city = 'B';
        c.cancel();
        const after = c.city;
        await save;
        return [[after, city(c), c.city, c.isModified], ['A', 'A', 'A', false]];
      },
    },
    {
      name: 'cancel() while the add of a new record is on its way keeps the record and its values',
      run: async () => {
        const c = new Customer();
        c.name = 'Cancel 3';
        c.city = 'C';
        const add = c.saveAsync();
        c.cancel();
        await add;
        c.credit = 5;
        await c.saveAsync();
        return [[c.isNew, __testStoredValue('DemoCustomer', c.id, 'NAME'), city(c), c.city],
                [false, 'Cancel 3', 'C', 'C']];
      },
    },
    {
      name: 'a scope\'s commit reaches the server after the saves made inside it',
      run: async () => {
        const scope = new TransactionScope();
        const c = storedCustomer('Scope 1');
        c.city = 'In scope';
        const first = c.saveAsync();
        c.city = 'Still in scope';
        const second = c.saveAsync();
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
        const scope = new TransactionScope();
        const c = storedCustomer('Scope 2');
        c.city = 'In scope';
        const first = c.saveAsync();
        c.city = 'Still in scope';
        const second = c.saveAsync();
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
        const first = o.saveAsync();
        const l4 = o.lines.add();
        l4.item = 'l4';
        l4.quantity = 1;
        await first;
        const settled = [o.isModified, o.isChanged, item(l4)];
        await o.saveAsync();
        return [[settled, item(l4), o.isModified, o.isChanged], [[true, true, gone], 'l4', false, false]];
      },
    },
    {
      name: 'a record made in a scope and saved after commit() writes in no finished scope\'s transaction',
      run: async () => {
        const scope = new TransactionScope();
        const a = new Customer();
        a.name = 'After commit';
        a.city = 'In scope';
        a.save();
        scope.commit();
        const committed = requests('/transaction/commit').pop().tid;
        a.city = 'After';
        a.save();
        const after = requests('/record/edit').filter(r => r.params.ID === a.id).pop();
        return [[after.tid === committed, a.isModified, a.city, city(a)], [false, false, 'After', 'After']];
      },
    },
    {
      name: 'after rollback() the records whose saves it undid read changed with their values, and the next save sends them again',
      run: async () => {
        const refusal = 'The record is locked by another user';
        const adds = c => requests('/record/add').filter(r => r.params.ID === c.id);
        const scope = new TransactionScope();
        const made = name => {
          const c = new Customer();
          c.name = name;
          c.city = 'Start';
          c.save();
          return c;
        };
        const served = made('Rolled back 1');
        const refused = made('Rolled back 2');
        served.city = 'Served';
        refused.city = 'Refused';
        __testWriteTurns(refusal, '01');
        served.save();
        let message = '';
        try {
          refused.save();
        } catch (e) {
          message = e.message;
        }
        const saved = [served.isChanged, refused.isChanged];
        scope.rollback();
        // Their adds were undone with the rest: new again, with every value they hold.
        const after = [served.isChanged, served.isNew, served.city, refused.isChanged, refused.isNew, refused.city];
        const before = adds(served).length;
        served.save();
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
          const p = c.saveAsync();
          const c2 = readAgain(c);
          c2.city = 'Newer';
          c2.save();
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
          const p = c.saveAsync();
          const c2 = readAgain(c);
          c2.city = 'Newer';
          const p2 = c2.saveAsync();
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
        const scope = new TransactionScope();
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
          o.save();
        } catch (e) {
          message = e.message;
        }
        const refused = [o.isModified, l4.isNew, l5.isNew];
        o.save();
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
        const scope = new TransactionScope();
        o.number = 'R-2 edited';
        const l4 = o.lines.add();
        l4.item = 'l4';
        l4.quantity = 1;
        const l5 = o.lines.add();
        l5.item = 'l5';
        l5.quantity = 1;
        __testWriteTurns(refusal, '001');
        try {
          o.save();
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
        o.save();
        return [[after, item(l4), o.isModified], [[true, true], 'l4', false]];
      },
    },
    {
      name: 'a stored record read by a query inside a scope saves in it; after rollback() it reads modified and is sent again',
      run: async () => {
        const c = storedCustomer('Read in scope');
        const scope = new TransactionScope();
        const r = readAgain(c);
        r.city = 'In scope';
        r.save();
        const inScope = edits(c).pop();
        scope.rollback();
        const rolledBack = requests('/transaction/rollback').pop();
        const after = [r.isModified, r.city];
        r.save();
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
        stored.save();
        const scope = new TransactionScope();
        const lc = Order.select().find(x => x.id === stored.id).customer;
        const other = lc !== c;
        lc.city = 'Via lookup';
        lc.save();
        const inScope = edits(c).pop();
        scope.rollback();
        const rolledBack = requests('/transaction/rollback').pop();
        const after = lc.isModified;
        lc.save();
        const again = edits(c).pop();
        return [[other, inScope.tid === rolledBack.tid, after, sentValue(again, 'CITY'), lc.isModified],
                [true, true, true, 'Via lookup', false]];
      },
    },
    {
      name: 'a record made in a scope that has ended saves in the scope open at the save',
      run: async () => {
        const first = new TransactionScope();
        const a = new Customer();
        a.name = 'Made in an ended scope';
        a.city = 'First';
        a.save();
        first.commit();
        const later = new TransactionScope();
        a.city = 'Later';
        a.save();
        const inLater = edits(a).pop();
        later.rollback();
        const laterTid = requests('/transaction/rollback').pop().tid;
        const after = [a.isModified, a.city];
        a.save();
        return [[inLater.tid === laterTid, after, city(a), a.isModified], [true, [true, 'Later'], 'Later', false]];
      },
    },
    // Two async functions, one with a scope: the scope holds the work of the function that
    // opened it (its awaits and what it starts), and the other's work goes in transactions of
    // its own, as with no scope open. Each function runs up to its first await before the next
    // one starts, as a caller that starts both at once sees them.
    {
      name: 'a scope one function rolls back leaves the awaited saveAsync of another saved',
      run: async () => {
        const a = storedCustomer('Two 1a');
        const b = storedCustomer('Two 1b');
        let saved;
        const other = async () => {
          b.city = 'Saved';
          await b.saveAsync();
          return 'saved';
        };
        const scoped = async () => {
          const scope = new TransactionScope();
          a.city = 'Rolled back';
          await a.saveAsync();
          await saved;
          scope.rollback();
        };
        const first = scoped();
        saved = other();
        const [, told] = await Promise.all([first, saved]);
        return [[told, edited(b), b.isModified, edited(a), a.isModified], ['saved', true, false, false, true]];
      },
    },
    {
      name: 'a scope one function rolls back leaves the save() of another saved',
      run: async () => {
        const a = storedCustomer('Two 2a');
        const b = storedCustomer('Two 2b');
        const scoped = async () => {
          const scope = new TransactionScope();
          a.city = 'Rolled back';
          await a.saveAsync();
          scope.rollback();
        };
        const other = async () => {
          b.city = 'Saved';
          b.save();
          return 'saved';
        };
        const first = scoped();
        const told = await other();
        await first;
        return [[told, edited(b), b.isModified, edited(a), a.isModified], ['saved', true, false, false, true]];
      },
    },
    {
      name: 'a saveAsync of another function on its way at the rollback of a scope is saved when it fulfils',
      run: async () => {
        const a = storedCustomer('Two 3a');
        const b = storedCustomer('Two 3b');
        let onItsWay;
        const scoped = async () => {
          const scope = new TransactionScope();
          a.city = 'Rolled back';
          a.save();
          await null;
          // The other function's save has been sent and waits for its answer.
          scope.rollback();
        };
        const other = async () => {
          b.city = 'Saved';
          onItsWay = b.saveAsync();
          await onItsWay;
          return 'saved';
        };
        const first = scoped();
        const told = other();
        await first;
        const atRollback = b.isModified;
        return [[atRollback, await told, edited(b), b.isModified, edited(a), a.isModified],
                [true, 'saved', true, false, false, true]];
      },
    },
    {
      name: 'a saveAsync lined up before a scope opened is not undone by its rollback',
      run: async () => {
        const b = storedCustomer('Two 4b');
        b.city = 'First';
        const first = b.saveAsync();
        b.city = 'Lined up';
        const lined = b.saveAsync();
        const scoped = async () => {
          const scope = new TransactionScope();
          const a = storedCustomer('Two 4a');
          a.city = 'Rolled back';
          a.save();
          await first;
          scope.rollback();
        };
        await Promise.all([scoped(), first, lined]);
        return [[city(b), edited(b), b.isModified], ['Lined up', true, false]];
      },
    },
    {
      name: 'two functions with a scope each: the one committing keeps its save, the one rolling back undoes its own',
      run: async () => {
        const a = storedCustomer('Two 5a');
        const b = storedCustomer('Two 5b');
        let rolledBack;
        const committing = async () => {
          const scope = new TransactionScope();
          a.city = 'Committed';
          await a.saveAsync();
          await rolledBack;
          scope.commit();
        };
        const rollingBack = async () => {
          const scope = new TransactionScope();
          b.city = 'Rolled back';
          await b.saveAsync();
          scope.rollback();
        };
        const first = committing();
        rolledBack = rollingBack();
        await Promise.all([first, rolledBack]);
        return [[edited(a), a.isModified, edited(b), b.isModified], [true, false, false, true]];
      },
    },
    {
      name: 'two functions with a scope each: a commit that returned is not undone by the other\'s rollback',
      run: async () => {
        const a = storedCustomer('Two 6a');
        const b = storedCustomer('Two 6b');
        let committed;
        const committing = async () => {
          const scope = new TransactionScope();
          a.city = 'Committed';
          await a.saveAsync();
          scope.commit();
          return 'committed';
        };
        const rollingBack = async () => {
          const scope = new TransactionScope();
          b.city = 'Rolled back';
          b.save();
          await committed;
          scope.rollback();
        };
        committed = committing();
        const second = rollingBack();
        const told = await committed;
        await second;
        return [[told, edited(a), a.isModified, edited(b), b.isModified], ['committed', true, false, false, true]];
      },
    },
    {
      name: 'stored records deleted in a scope, by themselves and from a list, read stored again after its rollback, the list\'s in it again',
      run: async () => {
        const c = storedCustomer('Deleted in scope 1');
        const d = storedCustomer('Deleted in scope 2');
        const list = Customer.select();
        const listed = list.find(x => x.id === d.id);
        const scope = new TransactionScope();
        c.delete();
        listed.delete();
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
        const scope = new TransactionScope();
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
        const first = c.saveAsync();
        c.save();
        const last = c.saveAsync();
        c.city = 'After the call';
        await Promise.all([first, last]);
        return [[city(c), c.city, c.isModified], ['Before', 'After the call', true]];
      },
    },
  ];

  // The rows, each write of the server answered after `delay` ms.
  // Before any other scope of the script: the first scope the context ever opens, in a
  // continuation queued before it, next to another such continuation of the same round. That
  // continuation's save is no work of the scope: it stands after the rollback.
  {
    const a = storedCustomer('First scope a');
    const b = storedCustomer('First scope b');
    let scope;
    const first = (async () => {
      await null;
      scope = new TransactionScope();
      a.city = 'Rolled back';
      a.save();
    })();
    const second = Promise.resolve().then(() => {
      b.city = 'Saved';
      b.save();
    });
    await Promise.all([first, second]);
    scope.rollback();
    eq([edited(a), a.isModified, edited(b), b.isModified], [false, true, true, false],
       'the first scope ever, opened in a continuation: the next continuation\'s save() stands');
  }

  const runRows = async (list, delay) => {
    __testWriteDelay(delay);
    try {
      for (const row of list) {
        let outcome;
        try {
          outcome = await row.run();
        } catch (e) {
          throw new Error(`${row.name}: ${e && e.message}`);
        }
        const [actual, expected] = outcome;
        eq(actual, expected, row.name);
      }
    } finally {
      __testWriteDelay(0);
    }
  };
  await runRows(rows, 80);
  // Each call there waits for the other's save: a short delay keeps every save on its way as
  // the other call runs.
  await runRows(calledTwice, 5);
  eq(nodeAgrees(), 0, 'Node\'s own AsyncLocalStorage.run carries its store through the same shapes');
  await runRows(shapes, 5);
  await runRows(sideBySide, 5);

  // Lined-up saves with nothing left to send settle with the save before them, without a
  // request of their own: thousands cost about one.
  const many = storedCustomer('Many');
  const editsBefore = requests('/record/edit').length;
  many.city = 'Once';
  // Fewer under a sanitizer, which runs several times slower (__testPatienceMs grows with it).
  const lined = Math.round(30000 / Math.max(1, __testPatienceMs / 30000));
  const saves = [];
  for (let i = 0; i < lined; i++) saves.push(many.saveAsync());
  const outcomes = await Promise.allSettled(saves);
  eq([outcomes.every(o => o.status === 'fulfilled'), requests('/record/edit').length - editsBefore,
      city(many), many.isModified],
     [true, 1, 'Once', false], `${lined} lined-up saves of one edit send one request`);

  // ... and when the save before them is refused, they are refused with it.
  const refused = storedCustomer('Refused');
  __testWriteRefusal('The record is locked by another user');
  try {
    const touched = [refused.saveAsync(), refused.saveAsync(), refused.saveAsync()];
    const results = await Promise.allSettled(touched);
    eq(results.map(r => r.status === 'rejected' && String(r.reason.message || r.reason)),
       Array(3).fill('The record is locked by another user'), 'refused with the save before them');
  } finally {
    __testWriteRefusal('');
  }
})()
