// Records from scripts over the demo's customers and orders: a new record is created, set and
// saved with exactly the values the add request carries, then changed and saved with exactly the
// changed values, and read back; fields by name and position; the record lists and arrays.
(async () => {
  const { Customer } = await import('class:Customer');
  const { Order } = await import('class:Order');
  const DEMO = '0000000000000000000000000000D001';
  const date = d => ({ type: 'date', value: d.toISOString() });
  const lastRequest = path => JSON.parse(__testRequests(path)).pop().params;

  // Created, set and saved: the add request carries every value of the new record.
  const customer = new Customer();
  eq([customer.isNew, customer.isModified, customer.isChanged], [true, false, true], 'a new record');
  customer.name = 'Initech';
  customer.city = 'Austin';
  customer.credit = 5;
  customer.active = true;
  customer.save();
  eq([customer.isNew, customer.isModified, customer.isChanged], [false, false, false], 'saved');
  const added = lastRequest('/record/add');
  eq([added.CLS, added.ID], ['DemoCustomer', customer.id], 'the class and identifier of the add');
  eq(JSON.parse(added.fields), [
    { name: 'ID', value: customer.id },
    { name: 'CLS', value: 'DemoCustomer' },
    { name: 'STATUS', value: 0 },
    { name: 'CUSR', value: DEMO },
    { name: 'OUSR', value: DEMO },
    { name: 'MUSR', value: DEMO },
    { name: 'CDAT', value: date(customer.cdat) },
    { name: 'MDAT', value: date(customer.mdat) },
    { name: 'NAME', value: 'Initech' },
    { name: 'CITY', value: 'Austin' },
    { name: 'CREDIT', value: 5 },
    { name: 'ACTIVE', value: 'T' },
  ], 'the values of the add');

  // An order refers to its customer by reference: the add sends the customer's identifier, and
  // an empty text goes without a value.
  const order = new Order();
  order.number = 'B-1';
  order.customer = customer;
  order.amount = 12.5;
  eq(order.customer === customer, true, 'the lookup gives the record set');
  order.save();
  eq(JSON.parse(lastRequest('/record/add').fields).slice(8), [
    { name: 'NUMBER', value: 'B-1' },
    { name: 'CUSTOMER', value: customer.id },
    { name: 'AMOUNT', value: 12.5 },
    { name: 'NOTE' },
  ], 'the own values of the order');

  // Changed and saved: the edit request carries the changed values and the system fields.
  order.note = 'deliver on Monday';
  eq([order.isModified, order.isChanged], [true, true], 'changed');
  order.save();
  eq(order.isModified, false, 'saved again');
  const edited = lastRequest('/record/edit');
  eq([edited.CLS, edited.ID, edited.unlock], ['DemoCustomerOrder', order.id, 'True'], 'the edit');
  eq(JSON.parse(edited.fields), [
    { name: 'OUSR', value: DEMO },
    { name: 'MUSR', value: DEMO },
    { name: 'MDAT', value: date(order.mdat) },
    { name: 'NOTE', value: 'deliver on Monday' },
  ], 'the values of the edit');

  // Read back.
  const read = Order.select().find(o => o.id === order.id);
  eq([read.number, read.amount, read.note, read.isNew, read.isModified],
     ['B-1', 12.5, 'deliver on Monday', false, false], 'read back by select');
  eq(read.__getV(read.getField('customer').index), customer.id, 'the customer\'s identifier read back');

  // What a record tells of itself and its class.
  const { Logged } = await import('class:Logged');
  const { demoOrder } = await import('class:demoOrder');
  // An order has no CLSTYP value of its own: its class type reads 0.
  eq([order.classType, order.isDocument, order.hasDetails, order.hasSecurity, order.logsChanges],
     [0, false, false, false, false], 'the class of an order');
  eq([new demoOrder().hasDetails, new Logged().logsChanges], [true, true], 'details and change logs');
  eq([order.creator.name, order.modifier.name, order.owner.name], ['demo', 'demo', 'demo'], 'who made and changed it');
  eq([order.masterRecord, order.isDeleted, order.isLocked, order.isFinalized], [undefined, false, false, false], 'state');
  eq(customer.changes, [], 'a class that logs no changes has no change entries');
  const minutes = Logged.select().find(l => l.subject === 'Minutes');
  const entry = minutes.changes.find(e => e.id === '1060C000000000000000000000000001');
  eq(entry instanceof __log, true, 'change entries are __log objects');
  eq(entry.attributes, [{ name: 'SUBJECT', value: 'Minutes', oldValue: 'Draft' }], 'the changed attributes');
  eq(order.checkRight('x'), true, 'the administrator holds every right');
  order.lock();
  eq([order.isLocked, JSON.parse(__testRequests('/record/lock')).length], [true, 1], 'locked');
  order.unlock();
  eq(order.isLocked, false, 'unlocked');

  // Copying, cancelling and deleting.
  const copy = new Order();
  copy.copyFrom(order);
  eq([copy.number, copy.amount, copy.note], ['B-1', 12.5, 'deliver on Monday'], 'copyFrom');
  order.note = 'not this';
  order.cancel();
  eq([order.note, order.isModified], ['deliver on Monday', false], 'cancel');
  const doomed = new Customer();
  doomed.name = 'Gone';
  doomed.save();
  doomed.delete();
  eq([doomed.isDeleted, JSON.parse(__testRequests('/record/delete')).pop().params.ID], [true, doomed.id], 'deleted');

  // Fields by name (ignoring case) and by position.
  const field = order.getField('NOTE');
  eq([field.name, field.dbName, field.index, field.isLookup, field.isOptional, field.value],
     ['note', 'NOTE', order.getField('note').index, false, true, 'deliver on Monday'], 'getField by the upper-case name');
  eq(order.getField(field.index).dbName, 'NOTE', 'getField by position');
  for (const missing of [-1, 1000, 'nothing'])
    eq(order.getField(missing), undefined, `getField(${JSON.stringify(missing)})`);
  const lookup = order.getField('customer');
  eq([lookup.isLookup, lookup.isOptional, lookup.value === customer], [true, false, true], 'a lookup field reads as its record');
  const acme = Customer.select().find(c => c.name === 'ACME');
  lookup.value = acme;
  eq([order.customer === acme, order.getField('CUSTOMER').value === acme], [true, true], 'a record written to a lookup field');
  lookup.value = customer.id;
  eq(order.__getV(lookup.index), customer.id, 'an identifier written to a lookup field is its raw value');
  throwsMsg(() => { field.value = acme; },
            'Invalid parameter! Cannot set record object as field value for non-lookup field NOTE.', 'a record on a plain field');
  eq(order.note, 'deliver on Monday', 'the refused write changed nothing');
  throwsMsg(() => new __record_field(), 'Cannot create record field in javascript. Fields are read only.');
  throwsMsg(() => new __record_row(), 'Cannot create DataRow in javascript..');
  throwsMsg(() => new __record_data(), 'Cannot create Data object in javascript.');

  // A list of records.
  const list = new __Records(Customer.dataClass);
  eq(list.length, 0, 'a new list is empty');
  const first = list.add();
  eq([list.length, list[0] === first, first instanceof Customer], [1, true, true], 'add');
  first.name = 'B';
  const second = new Customer();
  second.name = 'A';
  eq(list.append(second) === second, true, 'append answers the record');
  const third = new Customer();
  third.name = 'C';
  list.insert(0, third);
  eq(Array.from(list).map(c => c.name), ['C', 'B', 'A'], 'insert at the front');
  eq(list.sort((x, y) => x.name < y.name ? -1 : x.name > y.name ? 1 : 0) === list, true, 'sort answers the list');
  eq(Array.from(list).map(c => c.name), ['A', 'B', 'C'], 'sorted by the script comparison');
  list.reverse();
  eq(Array.from(list).map(c => c.name), ['C', 'B', 'A'], 'reversed');
  list.topologicalSort(c => c.name === 'C' ? [second] : c.name === 'A' ? [first] : []);
  eq(Array.from(list).map(c => c.name), ['B', 'A', 'C'], 'each after the records it depends on');
  eq(list[list.length], undefined, 'reading the index equal to the count');
  list.delete(list.length);
  list.delete(-1);
  eq(list.length, 3, 'deleting outside the list changes nothing');
  list.delete(0);
  eq(Array.from(list).map(c => c.name), ['A', 'C'], 'delete');
  delete list[1];
  eq(Array.from(list).map(c => c.name), ['A'], 'the delete operator');
  eq(list.checkRight('c'), true, 'the administrator may create');
  list.clear();
  eq(list.length, 0, 'clear');

  // A plain array of records.
  const array = new __record_array(3);
  eq([array.length, array[0], array[2]], [3, undefined, undefined], 'three empty entries');
  array[3] = customer;
  eq([array.length, array[3] === customer], [4, true], 'writing at the length appends');
  array[-1] = customer;
  eq(array.length, 4, 'a negative index is ignored');
  throwsMsg(() => { array[6] = customer; }, 'Index 6 is out of range.', 'writing beyond the length');
  array[0] = customer;
  array.append(order);
  array.remove(customer);
  eq([array.length, array[2] === order], [3, true], 'remove takes out every entry of the record');
  array.delete(0);
  eq(array.length, 2, 'delete shortens the array');
  throwsMsg(() => array.delete(5), 'Index 5 is out of range.', 'deleting outside the array');
  array.clear();
  eq(array.length, 0, 'clear');
})()
