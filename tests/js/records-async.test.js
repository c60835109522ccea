// saveAsync: the promise is pending when the call returns while the server delays its answer,
// the record's new state is there when the promise settles on the main thread, and a refusal
// rejects with the server's text, is reported once at level 2, and leaves the record as it was.
(async () => {
  const { Customer } = await import('class:Customer');
  const adds = () => JSON.parse(__testRequests('/record/add'));

  // Far longer than the pause below takes, even on a loaded machine.
  __testWriteDelay(1000);
  const customer = new Customer();
  customer.name = 'Later Ltd';
  let settled = false;
  const before = adds().length;
  const promise = customer.saveAsync();
  promise.then(() => { settled = true; });
  eq(promise instanceof Promise, true, 'a promise');
  await sleep(50);
  eq([settled, customer.isNew], [false, true], 'pending while the server waits; the record is still new');
  const state = await promise.then(() => [__testOnMainThread(), customer.isNew, customer.isModified]);
  eq(state, [true, false, false], 'settled on the main thread with the record saved');
  eq(adds().length - before, 1, 'one add request');
  eq(JSON.parse(adds().pop().params.fields).find(f => f.name === 'NAME').value, 'Later Ltd', 'the value sent');

  // A refusal rejects the promise with the server's text and is reported once.
  __testWriteDelay(0);
  __testWriteRefusal('The customer is blocked');
  __testClearEntries();
  customer.city = 'Nowhere';
  await rejectsMsg(customer.saveAsync(), 'The customer is blocked', 'the refusal');
  await sleep(20);
  eq(JSON.parse(__testEntries()).filter(e => e.text === 'The customer is blocked').map(e => e.level), [2],
     'reported once at level 2');
  eq([customer.isModified, customer.city], [true, 'Nowhere'], 'the record keeps its change');

  // Saved again once the server takes writes again.
  __testWriteRefusal('');
  await customer.saveAsync();
  eq(customer.isModified, false, 'saved after the refusal');
})()
