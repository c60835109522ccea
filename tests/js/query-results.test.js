// What a select gives back: a record list of the class when it selects the class's own fields
// without aliases; a list of a projection class (based on the class, fields under their aliases)
// when an alias is used; a read-only list of a join class (one field per result column, named by
// the column with its first letter lower-cased) when fields of two classes are selected. The test
// server answers the stored records of the query's first class: one order, A-100 of ACME.
(async () => {
  const { Customer } = await import('class:Customer');
  const { Order } = await import('class:Order');

  const all = Order.select();
  eq([all.constructor.name, all.length, all[0] instanceof Order], ['Orders', 1, true], 'a list of the class');
  eq([all[0].number, all[0].customer.name], ['A-100', 'ACME'], 'its record and its lookup');
  const some = Order.where(Order.number, WhereOperator.Equal, 'A-100').select(Order.number);
  eq([some.constructor.name, some[0].number], ['Orders', 'A-100'], 'selected fields of the class');

  const projected = Order.select(Order.number.as('num'));
  eq(/^Order_aliased_\d+s$/.test(projected.constructor.name), true, `a projection class: ${projected.constructor.name}`);
  eq(projected[0].num, 'A-100', 'the field under its alias');
  const sent = JSON.parse(__testRequests('/record/query/select')).pop().params.select;
  eq(JSON.parse(sent).fields, [{ table: 'DemoCustomerOrder', name: 'NUMBER', alias: 'num' }], 'asked under the alias');

  const aliasedClass = Order.as('Ord').select(Order.as('Ord').number);
  eq([aliasedClass.constructor.name, aliasedClass[0].number], ['Ords', 'A-100'], 'an aliased class names its projection');

  const joined = Order.join(Customer).on(Order.customer, Customer.id).select(Order.number, Customer.name);
  eq(/^Order_anonymous_\d+s$/.test(joined.constructor.name), true, `a join class: ${joined.constructor.name}`);
  eq([joined.length, joined[0].nUMBER], [1, 'A-100'], 'a field per result column');
  joined[0].nUMBER = 'changed';
  eq(joined[0].nUMBER, 'A-100', 'the join list is read-only');
  eq(JSON.parse(__testEntries()).filter(e => e.level > 0), [], 'no warning or error');
})()
