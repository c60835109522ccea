// Overlapping saves of one record, in any mix of saveAsync and save(), take effect on the server
// in the order they were made, and their promises settle in that order: after all of them the
// server holds the record's last value. When one is refused, the later ones still end with the
// last value on the server, or leave the record changed so that its next save sends it. The
// server delays every write, so that each save is still on its way when the next one is made.
(async () => {
  const { Customer } = await import('class:Customer');
  const stored = (customer, field) => __testStoredValue('DemoCustomer', customer.id, field);
  const refusal = 'The record is locked by another user';

  // Each row: the write delay, which writes the server refuses (in the order it reads them),
  // the saves (each given the value it makes before it), and which of them end refused.
  const rows = [
    { name: 'saveAsync, then save()', delay: 300, turns: '', saves: ['async', 'plain'], refused: [] },
    { name: '2 x saveAsync', delay: 200, turns: '', saves: ['async', 'async'], refused: [] },
    { name: '8 x saveAsync', delay: 60, turns: '', saves: Array(8).fill('async'), refused: [] },
    { name: 'the first refused', delay: 200, turns: '1', saves: ['async', 'async'], refused: [0] },
    { name: 'the second refused', delay: 200, turns: '01', saves: ['async', 'async'], refused: [1] },
    { name: 'both refused', delay: 200, turns: '11', saves: ['async', 'async'], refused: [0, 1] },
    { name: 'saveAsync refused, then save()', delay: 200, turns: '1', saves: ['async', 'plain'], refused: [0] },
  ];

  for (const row of rows) {
    const customer = new Customer();
    customer.name = `Order ${row.name}`;
    customer.city = 'Start';
    customer.save();
    eq(stored(customer, 'CITY'), 'Start', `${row.name}: stored before`);

    __testWriteDelay(row.delay);
    __testWriteTurns(refusal, row.turns);
    const settled = [];
    const outcomes = [];
    let last;
    for (let i = 0; i < row.saves.length; i++) {
      last = `${row.name} #${i + 1}`;
      customer.city = last;
      if (row.saves[i] === 'async') {
        outcomes.push(customer.saveAsync().then(
          () => { settled.push(i); return 'saved'; },
          error => { settled.push(i); return String(error.message || error); }));
      } else {
        let outcome = 'saved';
        try {
          customer.save();
        } catch (e) {
          outcome = String(e.message || e);
        }
        settled.push(i);
        outcomes.push(Promise.resolve(outcome));
      }
    }
    const results = await Promise.all(outcomes);
    __testWriteDelay(0);
    __testWriteTurns('', '');

    eq(settled.filter(i => row.saves[i] === 'async'),
       row.saves.map((kind, i) => i).filter(i => row.saves[i] === 'async'),
       `${row.name}: the promises settle in the order of the saves`);
    eq(results, row.saves.map((kind, i) => (row.refused.includes(i) ? refusal : 'saved')),
       `${row.name}: which saves were refused`);
    eq(customer.city, last, `${row.name}: the record keeps its last value`);
    const lastRefused = row.refused.includes(row.saves.length - 1);
    if (lastRefused) {
      // The last value did not reach the server: the record stays changed, and its next save
      // sends it.
      eq(customer.isModified, true, `${row.name}: still changed after the refusal`);
      await customer.saveAsync();
    }
    eq([stored(customer, 'CITY'), customer.city, customer.isModified], [last, last, false],
       `${row.name}: the server holds the last value, and the record is saved`);
  }
})()
