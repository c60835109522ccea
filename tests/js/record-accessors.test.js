// The hidden field accessors of records, which every generated record class reads and writes its
// fields through: conversion to the given type, the internal setter that leaves a record
// unmodified, lookups and details, and positions outside the field list.
(async () => {
  const { Customer } = await import('class:Customer');
  const { Order } = await import('class:Order');
  const { demoOrder } = await import('class:demoOrder');
  const customer = new Customer();
  eq(customer instanceof __record, true, 'a generated record is a __record');
  const CITY = customer.getField('CITY').index, CREDIT = customer.getField('CREDIT').index;

  const cases = [
    // field, value, type, expected value read back
    [CITY, 5, AttributeRawType.String, '5'],
    [CITY, 2.5, AttributeRawType.String, '2.5'],
    [CITY, 'already text', AttributeRawType.String, 'already text'],
    [CITY, null, AttributeRawType.String, undefined],
    [CREDIT, '7', AttributeRawType.Integer, 7],
    [CREDIT, 8, AttributeRawType.Integer, 8],
    [CREDIT, null, AttributeRawType.Integer, undefined],
  ];
  for (const [index, value, type, expected] of cases) {
    customer.__setV(index, value, type);
    eq(customer.__getV(index), expected, `__setV(${index}, ${JSON.stringify(value)}, ${type})`);
  }
  customer.__setV(CREDIT, 3, AttributeRawType.Integer);
  let failure = '';
  try { customer.__setV(CREDIT, 'no number', AttributeRawType.Integer); } catch (e) { failure = e.message; }
  eq(failure.startsWith('Could not convert variant of type (UnicodeString)'), true, `a text that is no number: ${failure}`);
  eq(customer.__getV(CREDIT), 3, 'a failed conversion stores nothing');

  // The internal setter on a stored record leaves it unmodified; the public one does not.
  const acme = Customer.select().find(c => c.name === 'ACME');
  eq(acme.isModified, false, 'read from the server');
  acme.__isetV(CITY, 'Hamburg', AttributeRawType.String);
  eq([acme.city, acme.isModified, acme.isChanged], ['Hamburg', false, false], '__isetV leaves the record unmodified');
  acme.__setV(CITY, 'Bremen', AttributeRawType.String);
  eq([acme.city, acme.isModified], ['Bremen', true], '__setV marks it modified');

  // Lookups and details.
  const order = new Order();
  const CUSTOMER = order.getField('customer').index;
  eq(order.__getL(CUSTOMER), undefined, 'no customer yet');
  order.__setL(CUSTOMER, acme);
  eq([order.__getL(CUSTOMER) === acme, order.__getV(CUSTOMER)], [true, acme.id], '__setL sets the reference');
  const master = new demoOrder();
  eq(master.__getD(0) instanceof __records, true, 'the first detail relation gives its records');
  eq(master.__getD(1), undefined, 'no second detail relation');
  eq(master.__getD(-1), undefined, 'no detail relation -1');

  // Outside the field list: reads give undefined, writes raise.
  for (const index of [-1, 10000]) {
    eq(customer.__getV(index), undefined, `__getV(${index})`);
    eq(order.__getL(index), undefined, `__getL(${index})`);
    throwsMsg(() => customer.__setV(index, 'x', AttributeRawType.String), `Index ${index} is out of range.`);
    throwsMsg(() => customer.__isetV(index, 'x', AttributeRawType.String), `Index ${index} is out of range.`);
    throwsMsg(() => order.__setL(index, acme), `Index ${index} is out of range.`);
  }
  // The assertions name their source and line, never a folder of the machine that built the
  // program.
  for (const [make, text] of [
    [() => new __record(), 'Cannot create __record record object because Data Class parameter is missing!'],
    [() => new __records(), 'Cannot create __records records object because Data Class parameter is missing!'],
  ])
    throwsMsg(make, `${text} (Client\\v8.wrappers.part1, line 1177)`);
})()
