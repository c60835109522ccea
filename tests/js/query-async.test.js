// Asynchronous selects and schemas: the promise is pending when the call returns and while the
// server takes its time; the record list (and a projection's temporary class) is made on the main
// thread before the promise settles; a server refusal rejects with its text and is reported once
// at level 2; a refusal in preparation rejects and throws nothing.
(async () => {
  const { demoOrder: Ord } = await import('class:demoOrder');
  const { demoInvoice: Inv } = await import('class:demoInvoice');
  const W = WhereOperator;

  const settle = promise => {
    const state = { value: 'pending' };
    promise.then(v => { state.value = 'resolved'; state.result = v; state.main = __testOnMainThread(); },
                 e => { state.value = 'rejected'; state.message = e.message; });
    return state;
  };
  const waitFor = async state => { await until(() => state.value !== 'pending'); };

  // Long enough that the look below comes before the answer even when the machine is busy (a
  // sanitizer build beside a full test run once took longer than half a second to look).
  __testQueryDelay(2000);
  const calls = [
    ['__class selectAsync', () => Ord.selectAsync(Ord.number), 'demoOrders'],
    ['__class selectDistinctAsync', () => Ord.selectDistinctAsync(Ord.customer), 'demoOrders'],
    ['__query selectAsync', () => Ord.where(Ord.number, W.Equal, 'A').selectAsync(Ord.number), 'demoOrders'],
    ['__query selectDistinctAsync', () => Ord.where(Ord.number, W.Equal, 'A').selectDistinctAsync(Ord.number), 'demoOrders'],
    ['a projection', () => Ord.selectAsync(Ord.number.as('n')), /^demoOrder_aliased_\d+s$/],
    ['a join', () => Ord.join(Inv).on(Ord.id, Inv.orderid).selectAsync(Ord.number, Inv.number), /^demoOrder_anonymous_\d+s$/],
  ];
  for (const [label, call, listClass] of calls) {
    const before = JSON.parse(__testRequests('/record/query/select')).length;
    const state = settle(call());
    eq(state.value, 'pending', `${label}: pending when the call returns`);
    // The request leaves from the task pool; the server holds its answer for a while.
    await until(() => JSON.parse(__testRequests('/record/query/select')).length !== before);
    eq(JSON.parse(__testRequests('/record/query/select')).length, before + 1, `${label}: the request is out`);
    eq(state.value, 'pending', `${label}: pending while the server waits`);
    await waitFor(state);
    eq(state.value, 'resolved', `${label}: resolved`);
    eq(state.main, true, `${label}: settled on the main thread`);
    const name = state.result.constructor.name;
    eq(listClass instanceof RegExp ? listClass.test(name) : name === listClass, true, `${label}: a list of ${name}`);
  }

  // The schema: pending first, then its text form.
  const schema = settle(Ord.dataClass.schemaAsync());
  eq(schema.value, 'pending', 'schemaAsync: pending when the call returns');
  await waitFor(schema);
  eq([schema.value, typeof JSON.parse(schema.result)], ['resolved', 'object'], 'schemaAsync: the schema\'s text form');
  eq(Ord.dataClass.schema(), schema.result, 'schema: the same text as schemaAsync');

  // A server refusal: rejected with its text, reported once at level 2.
  __testQueryDelay(0);
  __testQueryRefusal('The server refuses this query');
  __testClearEntries();
  const refused = settle(Ord.selectAsync(Ord.number));
  eq(refused.value, 'pending', 'a refused select is pending first');
  await waitFor(refused);
  eq([refused.value, refused.message], ['rejected', 'The server refuses this query'], 'rejected with the server\'s text');
  await sleep(20);
  eq(JSON.parse(__testEntries()).map(e => [e.level, e.text]), [[2, 'The server refuses this query']], 'reported once at level 2');
  __testQueryRefusal('');

  // A refusal while preparing (a text is no field object): a rejected promise, nothing thrown.
  __testClearEntries();
  let promise;
  try { promise = Ord.selectAsync('NUMBER'); } catch (e) { promise = 'thrown: ' + e.message; }
  eq(promise instanceof Promise, true, 'a promise, not an exception');
  const early = settle(promise);
  await waitFor(early);
  eq([early.value, early.message], ['rejected', 'Invalid ...fields parameter! Select( ...fields ) can be called with ...fields as open list of data class field objects!'], 'rejected with the message');
  await sleep(20);
  eq(JSON.parse(__testEntries()).map(e => e.level), [2], 'reported once at level 2');
})()
