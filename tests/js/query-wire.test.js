// Queries built by scripts, as the server receives them: each row is a chain of calls and the
// query text it must send (the "select", "update" or "delete" parameter, or the "select" of an
// exists), or the message it must refuse with. The texts are written by hand from the query's
// wire form (Common/Model/QueryFormat.md): keys in the order sql, fields, distinct, limit, offset,
// from, tables, where, order, group, having, security; empty parts left out; a field's alias only
// where it differs from its name.
(async () => {
  const { demoOrder: Ord } = await import('class:demoOrder');
  const { demoInvoice: Inv } = await import('class:demoInvoice');
  const W = WhereOperator;

  // Tables of the classes: DemoOrder stands alone; DemoInvoice extends DemoDocument, and its
  // ORDERID looks up DemoOrder by reference (display field NUMBER, not a must field).
  const order = { table: 'DemoOrder' };
  const invoiceChain = [
    { table: 'DemoDocument' },
    { table: 'DemoInvoice', joinType: 'inner join', joinOn: [{ left: 'DemoDocument.ID', right: 'DemoInvoice.ID' }] },
  ];
  const number = { table: 'DemoOrder', name: 'NUMBER' };
  const invoiceJoined = [
    { table: 'DemoDocument', alias: 'DemoInvoice_DemoDocument', joinType: 'inner join' },
    { table: 'DemoInvoice', alias: 'DemoInvoice_DemoInvoice', joinType: 'inner join', joinOn: [
      { left: 'DemoInvoice_DemoDocument.ID', right: 'DemoInvoice_DemoInvoice.ID' },
      { left: 'DemoOrder.ID', right: 'DemoInvoice_DemoInvoice.ORDERID' }] },
  ];
  const likeA = new QueryParameter('NUMBER', 'A%');
  // Order (DemoCustomerOrder) looks its customer up in Customer (DemoCustomer) by reference, as a
  // must field; a customer record stands for its ID.
  const { Customer } = await import('class:Customer');
  const { Order } = await import('class:Order');
  const ann = new Customer();
  ann.__isetV(Customer.id.fieldIndex, 'C0000000000000000000000000000001', AttributeRawType.String);
  const customerOrder = { table: 'DemoCustomerOrder' };

  const rows = [
    ['a text field', '/record/query/select',
     () => Ord.where('NUMBER', W.Equal, 'A-1').select(Ord.number),
     { fields: [number], from: [order], where: [{ field: 'NUMBER', value: 'A-1' }] }],
    ['a field object', '/record/query/select',
     () => Ord.where(Ord.number, W.Equal, 'A-1').select(Ord.number),
     { fields: [number], from: [order], where: [{ table: 'DemoOrder', field: 'NUMBER', value: 'A-1' }] }],
    ['a field object as the value', '/record/query/select',
     () => Ord.where(Ord.number, W.NotEqual, Ord.customer).select(Ord.number),
     { fields: [number], from: [order], where: [{ table: 'DemoOrder', field: 'NUMBER', condition: 'not equal', value: 'DemoOrder.CUSTOMER', flags: '[Field]' }] }],
    ['a query parameter', '/record/query/select',
     () => Ord.where(Ord.number, W.Like, likeA).select(Ord.number),
     { fields: [number], from: [order], where: [{ table: 'DemoOrder', field: 'NUMBER', condition: 'like', value: 'A%' }] }],
    ['case-insensitive', '/record/query/select',
     () => Ord.where('NUMBER', W.Like, 'a%', true).select(Ord.number),
     { fields: [number], from: [order], where: [{ field: 'NUMBER', condition: 'like', value: 'a%', flags: '[CaseInsensitive]' }] }],
    ['a record on a lookup field', '/record/query/select',
     () => Order.where(Order.customer, W.Equal, ann).select(Order.number),
     { fields: [{ table: 'DemoCustomerOrder', name: 'NUMBER' }], from: [customerOrder],
       where: [{ table: 'DemoCustomerOrder', field: 'CUSTOMER', value: 'C0000000000000000000000000000001' }] }],
    ['a sub-field of a must lookup joins it inner', '/record/query/select',
     () => Order.where(Order.customer.name, W.Equal, 'Ann').select(Order.number, Order.customer.name),
     { fields: [{ table: 'DemoCustomerOrder', name: 'NUMBER' }, { table: 'DemoCustomerOrder_CUSTOMER_DemoCustomer', name: 'NAME', alias: 'CUSTOMER_NAME' }],
       from: [customerOrder, { table: 'DemoCustomer', alias: 'DemoCustomerOrder_CUSTOMER_DemoCustomer', joinType: 'inner join',
         joinOn: [{ left: 'DemoCustomerOrder.CUSTOMER', right: 'DemoCustomerOrder_CUSTOMER_DemoCustomer.ID' }] }],
       where: [{ table: 'DemoCustomerOrder_CUSTOMER_DemoCustomer', field: 'NAME', value: 'Ann' }] }],
    ['values with a record for a lookup field', '/record/query/update',
     () => Order.where(Order.number, W.Equal, 'X').update(Order.customer).values(ann),
     { from: [customerOrder], tables: [{ table: 'DemoCustomerOrder', values: [{ name: 'CUSTOMER', value: 'C0000000000000000000000000000001' }] }],
       where: [{ table: 'DemoCustomerOrder', field: 'NUMBER', value: 'X' }] }],
    ['a lookup sub-field joins its lookup', '/record/query/select',
     () => Inv.where(Inv.orderid.number, W.Equal, 'A').select(Inv.number, Inv.orderid.number),
     { fields: [{ table: 'DemoInvoice', name: 'NUMBER' }, { table: 'DemoInvoice_ORDERID_DemoOrder', name: 'NUMBER', alias: 'ORDERID_NUMBER' }],
       from: [...invoiceChain, { table: 'DemoOrder', alias: 'DemoInvoice_ORDERID_DemoOrder', joinType: 'left outer join', joinOn: [{ left: 'DemoInvoice.ORDERID', right: 'DemoInvoice_ORDERID_DemoOrder.ID' }] }],
       where: [{ table: 'DemoInvoice_ORDERID_DemoOrder', field: 'NUMBER', value: 'A' }] }],
    ['a join of another class without alias', '/record/query/select',
     () => Ord.join(Inv).on(Ord.id, Inv.orderid).select(Ord.number),
     { fields: [number], from: [order, ...invoiceJoined] }],
    ['the same class joined under an alias', '/record/query/select',
     () => Ord.join(Ord.as('P')).on(Ord.customer, Ord.as('P').number).select(Ord.number, Ord.as('P').number),
     { fields: [number, { table: 'P_DemoOrder', name: 'NUMBER' }],
       from: [order, { table: 'DemoOrder', alias: 'P_DemoOrder', joinType: 'inner join', joinOn: [{ left: 'DemoOrder.CUSTOMER', right: 'P_DemoOrder.NUMBER' }] }] }],
    ['on, andOn, andNotOn, orOn, notOn', '/record/query/select',
     () => Ord.join(Inv).on(Ord.id, Inv.orderid).andOn(Ord.number, Inv.number).andNotOn(Ord.customer, 'DemoInvoice_DemoInvoice.ORDERID')
       .orOn('DemoOrder.NUMBER', Inv.number).notOn(Ord.id, Inv.id).select(Ord.number),
     { fields: [number], from: [order, invoiceJoined[0], { ...invoiceJoined[1], joinOn: [...invoiceJoined[1].joinOn,
       { bind: 'and', left: 'DemoOrder.NUMBER', right: 'DemoInvoice_DemoInvoice.NUMBER' },
       { bind: 'and not', left: 'DemoOrder.CUSTOMER', right: 'DemoInvoice_DemoInvoice.ORDERID' },
       { bind: 'or', left: 'DemoOrder.NUMBER', right: 'DemoInvoice_DemoInvoice.NUMBER' },
       { bind: 'not', left: 'DemoOrder.ID', right: 'DemoInvoice_DemoDocument.ID' }] }] }],
    ['orderBy without and with an empty order', '/record/query/select',
     () => Ord.orderBy(Ord.number).orderBy(Ord.customer, '').orderBy('NUMBER', 'desc').select(Ord.number),
     { fields: [number], from: [order], order: [{ field: 'DemoOrder.NUMBER', sort: 'asc' }, { field: 'DemoOrder.CUSTOMER', sort: 'asc' }, { field: 'NUMBER', sort: 'desc' }] }],
    ['limit and offset', '/record/query/select',
     () => Ord.limit(5).offset(10).select(Ord.number),
     { fields: [number], limit: 5, offset: 10, from: [order] }],
    ['brackets and or', '/record/query/select',
     () => Ord.openBracket.where(Ord.number, W.Equal, 1).or.where(Ord.number, W.Equal, 2).closeBracket.select(Ord.number),
     { fields: [number], from: [order], where: [{ items: [{ table: 'DemoOrder', field: 'NUMBER', value: 1 }, { bind: 'or', table: 'DemoOrder', field: 'NUMBER', value: 2 }] }] }],
    ['group by, an aggregate and having', '/record/query/select',
     () => Ord.groupBy(Ord.customer).having(Ord.id.COUNT, W.GreaterThan, 1).select(Ord.customer, Ord.id.COUNT),
     { fields: [{ table: 'DemoOrder', name: 'CUSTOMER' }, { table: 'DemoOrder', name: 'ID', aggr: 'COUNT' }], from: [order],
       group: [{ field: 'DemoOrder.CUSTOMER' }], having: { items: [{ table: 'DemoOrder', field: 'ID', condition: 'greater than', value: 1 }] } }],
    ['an aliased class', '/record/query/select',
     () => Ord.as('O').where(Ord.as('O').number, W.Equal, 'x').select(Ord.as('O').number),
     { fields: [{ table: 'O_DemoOrder', name: 'NUMBER' }], from: [{ table: 'DemoOrder', alias: 'O_DemoOrder' }], where: [{ table: 'O_DemoOrder', field: 'NUMBER', value: 'x' }] }],
    ['an aliased field', '/record/query/select',
     () => Ord.select(Ord.number.as('num')),
     { fields: [{ table: 'DemoOrder', name: 'NUMBER', alias: 'num' }], from: [order] }],
    ['a class with security adds its ACL', '/record/query/select',
     () => Class.select(Class.label),
     { fields: [{ table: 'SYS$CLASS', name: 'LABEL' }, { name: 'ACL' }],
       from: [{ table: 'SYS$CLASS' }, { table: 'SYS$ACL', joinType: 'left outer join', joinOn: [{ left: 'SYS$ACL.ID', right: 'SYS$CLASS.ID' }] }] }],
    ['an exists sub-query, written whole', '/record/query/select',
     () => Ord.whereExists(Ord.as('S').where(Ord.as('S').customer, W.Equal, 'C1')).select(Ord.number),
     { fields: [number], from: [order], where: [{ hasExists: true, exists: {
       from: [{ table: 'DemoOrder', alias: 'S_DemoOrder' }], where: [{ table: 'S_DemoOrder', field: 'CUSTOMER', value: 'C1' }] } }] }],
    ['distinct', '/record/query/select',
     () => Ord.selectDistinct(Ord.customer),
     { fields: [{ table: 'DemoOrder', name: 'CUSTOMER' }], distinct: true, from: [order] }],
    ['exists', '/record/query/exists',
     () => Ord.where(Ord.number, W.Equal, 'A').exists(),
     { from: [order], where: [{ table: 'DemoOrder', field: 'NUMBER', value: 'A' }] }],
    ['update and values', '/record/query/update',
     () => Ord.where(Ord.number, W.Equal, 'A-1').update(Ord.number, 'CUSTOMER').values('A-2', 'C1'),
     { from: [order], tables: [{ table: 'DemoOrder', values: [{ name: 'NUMBER', value: 'A-2' }, { name: 'CUSTOMER', value: 'C1' }] }],
       where: [{ table: 'DemoOrder', field: 'NUMBER', value: 'A-1' }] }],
    ['delete with a limit of 1', '/record/query/delete',
     () => Ord.limit(1).delete(),
     { limit: 1, from: [order], tables: [order] }],
    ['delete with a condition', '/record/query/delete',
     () => Ord.where(Ord.number, W.Equal, 'A-9').delete(),
     { from: [order], tables: [order], where: [{ table: 'DemoOrder', field: 'NUMBER', value: 'A-9' }] }],
  ];
  const key = { '/record/query/select': 'select', '/record/query/exists': 'select', '/record/query/update': 'update', '/record/query/delete': 'delete' };
  for (const [label, path, chain, expected] of rows) {
    const before = JSON.parse(__testRequests(path)).length;
    chain();
    const sent = JSON.parse(__testRequests(path));
    eq(sent.length, before + 1, `${label}: one request`);
    eq(sent[sent.length - 1].params[key[path]], JSON.stringify(expected), label);
  }

  // Refusals: nothing is sent.
  const refusals = [
    ['the same class joined without alias', () => Ord.join(Ord),
     "Invalid join parameter! When joining the same data class multiple times you must use alias!\r\nFor example: MyClass.join( MyClass.as('MyAlias') ).on( MyClass.field1, MyClass.as('MyAlias').field2 )"],
    ['a record on a plain field', () => Order.where(Order.number, W.Equal, ann),
     'Data record is valid as Value parameter only for lookup field! Query.where( field, operator, value, caseInsensitive = false ) can be called with value parameter as text or record!'],
    ['a record as the value of a plain field', () => Order.query().update(Order.number).values(ann),
     'Record can be used as parameter in Values(...) only for lookup fields!'],
    ['values without update', () => Ord.query().values(1),
     'Values(...) method can be called only afeter Insert(...) or Update(...)!'],
    ['values of three for two fields', () => Ord.query().update(Ord.number, Ord.customer).values(1, 2, 3),
     'Number of passed parameters in Values(...) must correspond to the number of fields passed in Update(...)'],
    ['delete without condition or limit', () => Ord.query().delete(),
     'Delete() is not allowed on queries without condition or limit!'],
    ['delete over a join', () => Ord.join(Inv).on(Ord.id, Inv.orderid).limit(1).delete(),
     'Cannot call Delete() on query with data classes joins.'],
    ['a number as the field', () => Ord.where(5, W.Equal, 1),
     'Invalid field parameter! Select.Where( field, operator, value, caseInsensitive = false  ) can be called with the field parameter as data class field object!'],
    ['a plain object as the value', () => Ord.where(Ord.number, W.Equal, { a: 1 }),
     'Query.where() invalid lookup field value! Passed object is not a record, data class field or query parameter.'],
    ['a query parameter with a text field', () => Ord.where('NUMBER', W.Equal, new QueryParameter('NUMBER', 1)),
     'QueryParameter is valid as Value parameter cannot be used with textual field! Select.Where( field, operator, value, caseInsensitive = false  ) can be called with value parameter as text or record!'],
    ['a number in update', () => Ord.query().update(Ord.number, 7),
     'Invalid field1 parameter! Update( <table or data class>, ...field1 ) can be called with ...fields as open list of strings/data class field objects!'],
    ['a text to select', () => Ord.select('NUMBER'),
     'Invalid ...fields parameter! Select( ...fields ) can be called with ...fields as open list of data class field objects!'],
    ['a left side that is no field', () => Ord.join(Inv).on(1, Inv.id),
     'Invalid leftField parameter! Query.on( leftField, rightField ) can be called with the leftField  parameter as data class field object!'],
    ['a right side that is no field', () => Ord.join(Inv).on(Ord.id, 1),
     'Invalid rightField parameter! Query.on( leftField, rightField ) can be called with the rightField  parameter as data class field object!'],
    ['an exists of no query', () => Ord.whereExists('DemoOrder'),
     'Invalid WhereExists() parameter! Select.WhereExists( sub-query ) must be called with another query as parameter. NOTE: sub-query does not have Select, Delete or update clause!'],
    ['new __query', () => new __query(),
     'Cannot create Query object on its own. Use SomeClass.query() or SomeClass.select() method instead.'],
  ];
  const counted = () => ['/record/query/select', '/record/query/update', '/record/query/delete']
    .map(p => JSON.parse(__testRequests(p)).length);
  for (const [label, fn, message] of refusals) {
    const before = counted();
    throwsMsg(fn, message, label);
    eq(counted(), before, `${label}: nothing sent`);
  }

  // A second values after one update: the fields are used up.
  const q = Ord.where(Ord.number, W.Equal, 'A-1').update(Ord.number);
  q.values('A-3');
  throwsMsg(() => q.values('A-4'), 'Values(...) method can be called only afeter Insert(...) or Update(...)!', 'a second values');

  // The query keeps its parameters; changing one changes the next run.
  const p = new QueryParameter(Ord.number, 'B%');
  const pq = Ord.where(Ord.number, W.Like, p);
  eq([pq.parameters.length, pq.parameters[0] === p, p.name, p.operator], [1, true, 'NUMBER', W.Like], 'the parameter is the query\'s');
})()
