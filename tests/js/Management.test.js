// Management, the storages and the number generators: refused constructors, the storage list and
// its records, the generators list, the requests a generator's save sends, and the generators
// script each save publishes.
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

  // The attachments of storages to classes come by the same path, with a CLS.
  const storageReads = () =>
    JSON.parse(__testRequests('/storage/read')).filter(r => !('CLS' in r.params)).length;
  eq(storageReads(), 0, 'no storages read before');
  const storages = Management.storages;
  eq(storages === Management.storages, true, 'the same storage list each time');
  eq(storageReads(), 1, 'storages read once');
  const count = storages.length;
  eq(count >= 2, true, 'the demo storages are listed');
  eq(storages[count], undefined, 'past the end reads undefined');
  storages.delete(count);
  eq(storages.length, count, 'delete(length) does nothing');
  const names = [];
  for (let i = 0; i < count; i++) names.push(storages[i].name);
  eq(names.includes('MAIN') && names.includes('ARCHIVE2023'), true, names.join());
  const main = storages[names.indexOf('MAIN')];
  const archive = storages[names.indexOf('ARCHIVE2023')];
  eq([main.isSystemStorage, archive.isSystemStorage], [true, false], 'only the all-zero ID');
  eq([main.id, main.type, main.isReadOnly, main.replicateGrantees], ['00000000000000000000000000000000', 'W', false, true], 'the stored fields');
  eq([main.dataStorage.name, main.dataStorage.driver, main.dataStorage.charset, main.fileStorage.name],
     ['demo', 'pg', 'UTF8', 'demo-files'], 'the connection views');
  eq(main.dataStorage === main.dataStorage, true, 'one data-storage view');
  throwsMsg(() => { archive.type = 'W'; }, "It is not allowed to change existing Storage's type!", 'type of a saved storage');
  eq(archive.type, 'A', 'the saved type stays');

  const added = storages.add();
  eq(storages.length, count + 1, 'added to the list');
  eq(storages[count] === added, true, 'the list hands out the same object');
  eq(added.isNew, true, 'a new storage');
  added.type = 'AB';
  eq(added.type, 'A', 'one character kept');
  added.options = 'compress=1';
  eq(added.options, 'compress=1,', 'a final comma added');
  added.options = 'a=1,b=2,';
  eq(added.options, 'a=1,b=2,', 'no second comma');
  added.options = '';
  eq(added.options, '', 'empty stays empty');
  const start = new Date(2023, 0, 1), end = new Date(2023, 11, 31);
  added.archivalPeriodStart = start;
  added.archivalPeriodEnd = end;
  eq([added.archivalPeriodStart instanceof Date, added.archivalPeriodStart.getTime(), added.archivalPeriodEnd.getTime()],
     [true, start.getTime(), end.getTime()], 'the archival period as dates');
  eq(main.active, true, 'a plain storage is active');
  added.name = 'SCRATCH';
  eq(added.isSystemStorage, false, 'a new storage is no system storage');
  storages.delete(count);
  eq(storages.length, count, 'delete by index');
  eq(storages[count], undefined, 'gone');

  const scratch = storages.add();
  scratch.name = 'SCRATCH';
  scratch.type = 'WA';
  scratch.options = 'compress=1';
  scratch.dataStorage.name = 'scratch-db';
  scratch.fileStorage.userName = 'keeper';
  eq([scratch.dataStorage.name, scratch.fileStorage.userName], ['scratch-db', 'keeper'], 'the views write');
  scratch.save();
  eq(scratch.isNew, false, 'saved');
  const storageAdds = JSON.parse(__testRequests('/storage/add'));
  eq(storageAdds.length, 1, 'one storage add');
  const sent = storageAdds[0].params;
  eq([sent.NAME, sent.TYP, sent.OPT, sent.DSNAME, sent.FSUSER],
     ['SCRATCH', 'W', 'compress=1,', 'scratch-db', 'keeper'], 'the add parameters');
  throwsMsg(() => { scratch.type = 'A'; }, "It is not allowed to change existing Storage's type!", 'type once saved');
  scratch.delete();
  eq(JSON.parse(__testRequests('/storage/delete')).length, 1, 'deleted on the server');

  // A class's storage list: adding is refused, the views show only the names and write nothing.
  const { demoInvoice } = await import('class:demoInvoice');
  const working = demoInvoice.dataClass.workingStorages;
  eq(working instanceof Storages, true, 'a class list is a Storages');
  throwsMsg(() => working.add(),
            'Cannot call DataClass.Storages.Add(). Use DataClass.Storages.Append( storage ) intead! To add storage use management.Storages.Add(). ',
            'add on a class list');
  const attached = working[0].dataStorage;
  eq([attached.name, attached.driver, attached.host, attached.charset], ['demo', '', '', ''], 'only the name shows');
  attached.name = 'elsewhere';
  attached.driver = 'other';
  eq([attached.name, attached.driver], ['demo', ''], 'writes are ignored');
  eq([working[0].fileStorage.name, working[0].fileStorage.driver], ['demo-files', ''], 'the file view too');

  const picked = storages.__clone();
  eq(picked.length, 0, 'a clone starts empty');
  eq(picked.append(archive) === archive, true, 'append answers the storage itself');
  eq([picked.length, picked[0] === archive, storages.length], [1, true, count], 'appended, not moved');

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
