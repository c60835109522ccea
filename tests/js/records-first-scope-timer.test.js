// The very first scope the script ever opens, opened in one of two callbacks of one kind that
// run in one round (two timers due together, two immediates, two ticks): the other callback's
// save is no work of the scope, although nothing of the engine watched for chains while the
// first callback began. Nothing here may open a scope before these rows.
(async () => {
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
})()
