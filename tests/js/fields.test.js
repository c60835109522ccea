// Field objects of the generated classes: each names its field by its position in the class's
// normalized field list, so the record accessors and the query builder agree on it.
(async () => {
  eq(App.id instanceof __field, true, 'a generated field is a __field');
  eq([App.id.fieldIndex, App.name.fieldIndex, App.label.fieldIndex], [0, 8, 9], 'positions in SYS$APP');
  eq([App.name.fieldDatabaseName, App.name.fieldName], ['NAME', 'name'], 'database and script names');
  eq(App.name.dataClass === App.dataClass, true, 'the class object it belongs to');
  eq(App.id === App.id, true, 'made once per class object');

  // Made by hand: the index is looked up in the class's fields.
  const label = new __field(App.dataClass, 9, 'SYS$APP', 'LABEL', 'label');
  eq([label.fieldIndex, label.fieldSource, label.fieldParent], [9, 'SYS$APP', undefined], 'a field made by a script');
  const all = new __field(App.dataClass, -1, '', '*', 'All');
  eq([all.fieldIndex, all.fieldType, all.isOptional, all.fieldVisibility], [-1, 0, false, []], 'the all-fields pseudo field');
  for (const index of [500, -2, 100000]) {
    let message = 'nothing thrown';
    try { new __field(App.dataClass, index, 'SYS$APP', 'X', 'x'); } catch (e) { message = e.message; }
    eq(message.startsWith(`Cannot find data class field at position ${index} in the data class App. Check data class JavaScript generation.!`),
       true, `index ${index}: ${message}`);
  }

  // Class objects and the members of fields, over the demo's classes.
  const { Order } = await import('class:Order');
  const { Secured } = await import('class:Secured');
  const { Logged } = await import('class:Logged');
  const o = Order.dataClass;
  eq([o.classId, o.className, o.classDatabaseName, o.classAlias, o.classLabel], [
    'D0000000000000000000000000000017', 'Order', 'DemoCustomerOrder', '', o.classLabel], 'identity of a class object');
  eq(typeof o.classLabel, 'string', 'a label');
  eq(o.classParent, undefined, 'no parent class object');
  const aliased = o.as('X');
  eq([aliased.classAlias, aliased.classDatabaseName, aliased instanceof __class], ['X', 'DemoCustomerOrder', true], 'an aliased class object');
  eq([Secured.dataClass.hasSecurity, Logged.dataClass.hasSecurity, Logged.dataClass.logsChanges, o.logsChanges],
     [true, false, true, false], 'the class flags');
  eq([o.isDocumentClass, o.isCustomClass, o.isMemoryClass, o.hasDetails, o.hasRecordIntegrity, o.hasFileIntegrity],
     [false, false, false, false, false, false], 'flags a plain class has not');
  eq([o.checkRight('r'), o.checkRight('no such right')], [true, true], 'an administrator holds every right');

  // Fields: the definition's texts and kinds; the lookup sub-field names its chain.
  const name = Order.customer.name;
  eq([name.fieldName, name.fieldDatabaseName, name.fieldFullName, name.fieldParent === Order.customer, name.dataClass === o],
     ['name', 'NAME', 'customer.name', true, true], 'a lookup sub-field');
  eq([Order.customer.isLookup, Order.number.isLookup, Order.customer.isOptional, Order.number.isOptional],
     [true, false, false, true], 'lookup and must');
  eq([Order.number.fieldType, Order.id.fieldType], [13, 13], 'text fields are type 13');
  const count = Order.customer.name.as('who').COUNT;
  eq([count.fieldAlias, count.fieldParent === Order.customer, count.fieldIndex, count.fieldFullName],
     ['who', true, name.fieldIndex, 'customer.who'], 'COUNT keeps alias, parent and index');
  eq(Order.number.fieldVisibility instanceof Array, true, 'the visibility is an array');
})()
