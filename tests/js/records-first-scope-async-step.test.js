// The very first scope the script ever opens, opened in an async generator's first step: the
// scope stays with the generator for its later steps, asked for from anywhere, and the code that
// asked for the first value goes on in its own chain in the same turn. Nothing here may open a
// scope before that.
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
})()
