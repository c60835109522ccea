// A record's state stays true while its saves are on their way: a detail deleted or added, a
// cancel, a scope's end and a save made while a save of the record is still on its way each end
// with the server holding what the user last asked for, and the record telling the truth about
// it. The server answers every record write late, so that each save is still on its way when the
// next operation is made.
(async () => {
  const { Customer } = await import('class:Customer');
  const { demoOrder } = await import('class:demoOrder');
  const requests = path => JSON.parse(__testRequests(path));
  const city = c => __testStoredValue('DemoCustomer', c.id, 'CITY');
  const item = l => __testStoredValue('DemoOrderLine', l.id, 'ITEM');
  const gone = '<no record>';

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
        // Nor in a later scope's: its rollback is no business of the record's.
        const later = new TransactionScope();
        a.city = 'Later';
        a.save();
        const inLater = requests('/record/edit').filter(r => r.params.ID === a.id).pop();
        later.rollback();
        const laterTid = requests('/transaction/rollback').pop().tid;
        return [[after.tid === committed, inLater.tid === laterTid, a.isModified, a.city, city(a)],
                [false, false, false, 'Later', 'Later']];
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

  __testWriteDelay(80);
  try {
    for (const row of rows) {
      const [actual, expected] = await row.run();
      eq(actual, expected, row.name);
    }
  } finally {
    __testWriteDelay(0);
  }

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
