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
})()
