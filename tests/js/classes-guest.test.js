// user: guest/guest
// The logged-in user's own classes for a user who is no administrator: read for that user with
// record security, so they hold the classes whose rights name the user or one of its groups and
// the classes without rights, and never a class that names neither. The session's list of all
// classes is read apart, with security off, and still knows every class.
(async () => {
  const reads = JSON.parse(__testRequests('/record/read')).filter(r => r.params.CLS === 'SYS$CLASS');
  eq(reads.map(r => r.params.security).sort(), ['False', 'True'], 'one secured and one unsecured read');

  const mine = JSON.parse(__testUserClasses());
  const cases = [
    // [class, among the user's classes, why]
    ['SYS$CLASS', true, 'a class without rights'],
    ['SYS$APP', true, 'a class without rights'],
    ['DemoInvoice', true, 'its rights name guest'],
    ['DemoOrder', false, 'its rights name only the administrators'],
    ['DemoCustomerOrder', false, 'its rights name only the administrators'],
    ['DemoSecured', false, 'its rights name only the administrators'],
  ];
  for (const [name, expected, why] of cases) eq(mine.includes(name), expected, `${name}: ${why}`);

  // The session's list still resolves a class hidden from the user: its module loads.
  const { Order } = await import('class:Order');
  eq(typeof Order, 'function', 'the module of a hidden class loads');
})()
