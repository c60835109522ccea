// Parameters, sort keys, group keys, aggregates and filters made by scripts, from field names,
// field objects and plain objects, with their defaults and refusals.
(async () => {
  const { Order } = await import('class:Order');
  const W = WhereOperator;
  const p = new Parameter('who', 5);
  p.value = 'x';
  p.name = 'whom';
  eq([p.name, p.value], ['whom', 'x'], 'a parameter is read and written');

  const cases = [
    ['a sort key by name', () => new Sorting('NUMBER'), s => [s.field, s.sorting], ['NUMBER', 'asc']],
    ['descending', () => new Sorting('NUMBER', 'desc'), s => [s.field, s.sorting], ['NUMBER', 'desc']],
    ['a sort key of a field object', () => new Sorting(Order.customer.name, 7), s => [s.field, s.sorting], ['CUSTOMER_NAME', 'asc']],
    ['a sort key from a plain object', () => new Sorting({ field: 'CITY', sorting: 'desc' }, 'asc'), s => [s.field, s.sorting], ['CITY', 'desc']],
    ['a group key', () => new Grouping(Order.number.as('n')), g => [g.field], ['n']],
    ['a summary with a field alone', () => new Summary('AMOUNT'), s => [s.field, s.kind, s.position, s.format], ['AMOUNT', 1, 3, '']],
    ['a summary with everything', () => new Summary(Order.amount, 4, 1, '#,##0'), s => [s.field, s.kind, s.position, s.format], ['AMOUNT', 4, 1, '#,##0']],
    ['a summary whose kind is no number', () => new Summary('AMOUNT', 'max', 'top'), s => [s.kind, s.position], [1, 3]],
    ['a summary from a plain object', () => new Summary({ field: 'AMOUNT', kind: 2 }), s => [s.field, s.kind, s.position], ['AMOUNT', 2, 3]],
    ['a filter', () => new Filter('NUMBER', W.Like, 'A%'), f => [f.field, f.operator, f.value], ['NUMBER', W.Like, 'A%']],
    ['a filter of a field object', () => new Filter(Order.customer, W.Equal, 'C1'), f => [f.field, f.operator, f.value], ['CUSTOMER', W.Equal, 'C1']],
    ['a filter from a plain object', () => new Filter({ field: 'NUMBER', operator: W.NotEqual, value: 3 }), f => [f.field, f.operator, f.value], ['NUMBER', W.NotEqual, 3]],
  ];
  for (const [label, make, read, expected] of cases) eq(read(make()), expected, label);

  const refusals = [
    [() => new Sorting(5), 'Invalid ...field parameter! Sort( field, sorting ) can be called with field as data class field object or name string!'],
    [() => new Sorting({ sorting: 'desc' }), 'Invalid ...field parameter! Sort( field, sorting ) can be called with field as data class field object or name string!'],
    [() => new Grouping(undefined), 'Invalid ...field parameter! group( field ) can be called with field as data class field object or name string!'],
    [() => new Summary(true), 'Invalid field parameter! Summary( field, kind, position ) can be called with field as data class field object or name string!'],
    [() => new Filter(5, W.Equal, 1), 'new Filter(field, operator, value) is called with unsupported "field" value. Use data class field object or field name for "field" parameter.'],
  ];
  for (const [make, message] of refusals) throwsMsg(make, message, message);
})()
