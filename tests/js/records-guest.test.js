// user: guest/guest
// Records and grantees as a user without rights on the demo's orders: checkRight answers without
// raising, saveAsync without the change right gives a rejected promise and throws nothing, and a
// password reset is refused before anything else.
(async () => {
  const { Order } = await import('class:Order');
  const order = Order.select()[0];
  eq([order.checkRight('w'), order.checkRight('x')], [false, false], 'rights answered without raising');
  order.isModified = true;
  __testClearEntries();
  let promise;
  try { promise = order.saveAsync(); } catch (e) { promise = e; }
  eq(promise instanceof Promise, true, 'a promise, nothing thrown');
  await rejectsMsg(promise, "You do not have 'Change Customer orders' right granted on Order: A-100", 'without the change right');
  await sleep(20);
  eq(JSON.parse(__testEntries()).filter(e => e.level === 2).length, 1, 'reported once');
  eq(JSON.parse(__testRequests('/record/edit')), [], 'nothing sent');

  const sales = Grantee.select().find(g => g.name === 'Sales');
  throwsMsg(() => sales.resetPassword('secret'), 'User password reset is reserved for administrators only!',
            'refused before the group is left alone');
})()
