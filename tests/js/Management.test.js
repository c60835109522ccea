// Management and the number generators: refused constructors, the generators list, the requests
// a generator's save sends, and the generators script each save publishes.
(async () => {
  const refusals = [
    [() => new Management(), 'Cannot create "Management" object on its own. Management has only static members.'],
    [() => new Generators(), 'Cannot create "Generators" object on its own. Use Management.Generators instead.'],
    [() => new Generator(), 'Cannot create "Generator" object on its own. Use Management.Generators instead.'],
    [() => new Storages(), 'Cannot create "Storages" object on its own. Use Management.Storages instead.'],
    [() => new Storage(), 'Cannot create "Storage" object on its own. Use Management.Storages instead.'],
    [() => new DataStorage(), 'Cannot create "DataStorage" object on its own. Use Storage.DataStorage instead.'],
    [() => new FileStorage(), 'Cannot create "FileStorage" object on its own. Use Storage.FileStorage instead.'],
  ];
  for (const [make, message] of refusals) throwsMsg(make, message, message);

  const list = Management.generators;
  eq(list === Management.generators, true, 'the same list each time');
  eq(JSON.parse(__testRequests('/generator/read')).length, 1, 'read once');
  const before = list.length;
  eq(list[before], undefined, 'past the end reads undefined');
  list.delete(before);
  eq(list.length, before, 'delete(length) does nothing');

  const invoice = list.add();
  eq(list.length, before + 1, 'added to the list');
  eq(list[before] === invoice, true, 'the list hands out the same object');
  invoice.name = 'InvoiceNo';
  invoice.startWith = 100;
  invoice.incrementBy = 10;
  eq(invoice.isChanged, true, 'a new generator is changed');
  invoice.save();
  const adds = JSON.parse(__testRequests('/generator/add'));
  eq(adds.length, 1, 'one add');
  eq([adds[0].params.NAME, adds[0].params.STARTWITH, adds[0].params.INCREMENTBY],
     ['InvoiceNo', '100', '10'], 'the add parameters');
  eq(typeof generators.InvoiceNo, 'function', 'the save published the class');
  eq(new generators.InvoiceNo().nextValue(), 100, 'the first value');
  eq(new generators.InvoiceNo().nextValue(), 110, 'the next value');
  const nexts = JSON.parse(__testRequests('/generator/next'));
  eq(nexts.map(r => r.params.NAME), ['InvoiceNo', 'InvoiceNo'], 'next asks by NAME');

  // An unchanged save sends nothing but publishes again.
  delete globalThis.generators.InvoiceNo;
  invoice.save();
  eq(JSON.parse(__testRequests('/generator/edit')).length, 0, 'nothing sent');
  eq(typeof generators.InvoiceNo, 'function', 'published again');

  // A NAME that is no script identifier stays out of the script and is named in the warning.
  __testClearEntries();
  const odd = list.add();
  odd.name = 'bad-name';
  odd.save();
  eq(JSON.parse(__testRequests('/generator/add')).length, 2, 'the odd generator is stored');
  let warnings = JSON.parse(__testEntries()).filter(e => e.level === 1);
  eq(warnings.length, 1, 'one warning');
  eq(warnings[0].text.startsWith('Generators script failed: '), true, warnings[0].text);
  eq(warnings[0].text.includes('bad-name'), true, 'names the generator');
  eq(typeof generators.InvoiceNo, 'function', 'the others are still published');
  odd.delete();

  // A broken CODE still saves; the old globals stay and the warning tells.
  __testClearEntries();
  invoice.code = 'class InvoiceNo extends Generator { nextValue( { }';
  invoice.save();
  const edits = JSON.parse(__testRequests('/generator/edit'));
  eq(edits.length, 1, 'the broken code was sent');
  eq(invoice.isChanged, false, 'saved');
  eq(typeof generators.InvoiceNo, 'function', 'the old class stays');
  warnings = JSON.parse(__testEntries()).filter(e => e.level === 1);
  eq(warnings.length, 1, 'one warning');
  eq(warnings[0].text.startsWith('Generators script failed: '), true, warnings[0].text);

  invoice.delete();
  eq(JSON.parse(__testRequests('/generator/delete')).length, 2, 'both deleted');
})()
