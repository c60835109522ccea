// Temporary data classes of query projections and SQL results: numbered from 10000 in this
// process, a number reused once its class is gone, and the collection pass (the engine's garbage
// collection and the removal of unused script classes) before the 1st and the 51st creation,
// not before the others.
(async () => {
  const { demoOrder: Ord } = await import('class:demoOrder');
  const { demoInvoice: Inv } = await import('class:demoInvoice');
  const counters = () => JSON.parse(__testTemporaryClasses());
  eq(counters(), { created: 0, next: 10000, passes: 0 }, 'nothing made yet');

  // The first: an aliased field of one class.
  let first = Ord.select(Ord.number.as('n'));
  eq(first.constructor.name, 'demoOrder_aliased_10000s', 'the first class is number 10000');
  eq(counters(), { created: 1, next: 10001, passes: 1 }, 'the pass ran before the first creation');

  // While the first list lives, the next class takes a fresh number; the pass does not run.
  const second = Ord.join(Inv).on(Ord.id, Inv.orderid).select(Ord.number, Inv.number);
  eq(second.constructor.name, 'demoOrder_anonymous_10001s', 'a join projection, fresh number');
  eq(counters(), { created: 2, next: 10002, passes: 1 }, 'no pass before the second creation');

  // Once the first list is collected its class is unused: the next creation removes its script
  // classes; once those are collected the class is gone and its number free again.
  first = null;
  gc(); gc();
  const third = Ord.as('O').select(Ord.as('O').number);
  eq(third.constructor.name, 'Os', 'an aliased class is named by its alias');
  gc(); gc();
  const fourth = Ord.select(Ord.customer.as('c'));
  eq(fourth.constructor.name, 'demoOrder_aliased_10000s', 'the freed number is taken again');
  eq(counters().next, 10003, 'the fresh numbers went on only for new entries');

  // SQL results number their classes from the same counter.
  const users = executeSQL([], 'select ID, NAME from users');
  eq(users.constructor.name, `__anonymous_${counters().next - 1}s`, 'an SQL result class');

  // Up to the 50th creation no further pass; the 51st runs one.
  const held = [];
  while (counters().created < 50) held.push(Ord.select(Ord.number.as('k')));
  eq(counters().passes, 1, 'no pass up to 50 creations');
  held.push(Ord.select(Ord.number.as('k')));
  eq(counters(), { ...counters(), created: 51, passes: 2 }, 'the pass before the 51st creation');
  held.push(Ord.select(Ord.number.as('k')));
  eq(counters().passes, 2, 'not before the 52nd');
  eq(JSON.parse(__testEntries()).filter(e => e.level > 0), [], 'no warning or error');
})()
