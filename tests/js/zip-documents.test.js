// Zip over document files of the demo application "demo.files" (main.js, the folder lib with
// util.js): document files as archives, sources and targets; stored files are fetched before
// they are packed; a document that is not checked out refuses extracted content; extractAll
// adds the top-level entries to a document folder in name order, except for a one-entry archive.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'zip-documents-' + Date.now());
  const f = (...parts) => P.join(dir, ...parts);
  // Every archive the test reads, written by Python's zipfile in one process: a process start
  // costs far more than the archives.
  const makeZips = archives => {
    __file.write(f('archives.json'), JSON.stringify(archives));
    eq(__testRun('python3', '-c', `
import json, sys, zipfile
for path, entries in json.load(open(sys.argv[1])).items():
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in entries:
            z.writestr(name, text)
`, f('archives.json')), 0, 'python writes the archives');
  };
  const names = files => { const out = []; for (let i = 0; i < files.length; i++) out.push(files[i].name); return out; };
  const byName = files => { const out = {}; for (let i = 0; i < files.length; i++) out[files[i].name] = files[i]; return out; };
  const entryText = (zip, entry) => {
    zip.extract(entry, f('entry.out'));
    return __file.readText(f('entry.out'));
  };
  __file.write(f('.keep'), '');  // makes the folder
  makeZips({
    [f('adds.zip')]: [['first.txt', 'first']],
    [f('two.zip')]: [['b.txt', 'B'], ['sub/c.txt', 'C'], ['a.txt', 'A']],
    [f('ex.zip')]: [['p.txt', 'P'], ['q/r.txt', 'R'], ['Q2.txt', 'Q2']],
    [f('evil.zip')]: [['../../evil.txt', 'evil']],
    [f('one.zip')]: [['solo.txt', 'solo']],
  });
  const mainStart = '// A small demo application';
  const utilStart = '// Helpers of the demo application';

  // The stored document, not checked out.
  const stored = byName(__testApplicationFiles('D0C00000000000000000000000000001'));
  const main = stored['main.js'], lib = stored['lib'];

  // zipDir of a folder: its files fetched and named below the folder; of a single file: its name.
  Zip.zipDir(lib, f('lib.zip'));
  const libZip = new Zip(f('lib.zip'));
  eq(libZip.fileNames, ['util.js'], 'a folder tree below the folder');
  eq(entryText(libZip, 'util.js').startsWith(utilStart), true, 'the fetched content of util.js');
  libZip.close();
  await Zip.zipDirAsync(main, f('main.zip'));
  const mainZip = new Zip(f('main.zip'));
  eq(mainZip.fileNames, ['main.js'], 'a single file under its file name');
  eq(entryText(mainZip, 'main.js').startsWith(mainStart), true, 'the fetched content of main.js');

  // Extracting into a file of a document that is not checked out writes nothing.
  const before = __file.readText(main.path);
  throwsMsg(() => mainZip.extract('main.js', main),
            'Zip.extract( fileName, targetPathOrFile ) cannot be called on DocumentFile of not-checked-out document',
            'extract into a not-checked-out document');
  await rejectsMsg(() => mainZip.extractAsync('*', lib),
                   'Zip.extract( fileName, targetPathOrFile ) cannot be called on DocumentFile of not-checked-out document',
                   'extractAsync into a folder of a not-checked-out document');
  eq(__file.readText(main.path), before, 'the local copy is untouched');
  eq(names(lib.files), ['lib/util.js'], 'no file was added');
  throwsMsg(() => mainZip.extract('main.js', 42),
            'Zip.extract( fileName, targetPathOrFile ) is called with unsupported `targetPathOrFile` parameter type!',
            'a number as target');
  mainZip.close();

  // add: document files as sources.
  const adds = new Zip(f('adds.zip'));
  adds.add('m.js', main);
  await adds.addAsync('u/util.js', lib.files[0]);
  adds.close();
  eq(adds.fileNames, ['first.txt', 'm.js', 'u/util.js'], 'entries added from document files');
  eq(entryText(adds, 'm.js').startsWith(mainStart), true, 'add takes the local copy');
  eq(entryText(adds, 'u/util.js').startsWith(utilStart), true, 'addAsync takes the local copy');
  adds.close();

  // The same document checked out.
  const app = main.document;
  app.checkOut();
  const files = __testApplicationFiles('D0C00000000000000000000000000001');
  const outMain = main, outLib = lib;

  // A document file as the archive: a new file of the document holding an archive.
  const twoDoc = files.add(f('two.zip'));
  eq(new Zip(twoDoc).fileNames, ['b.txt', 'sub/c.txt', 'a.txt'], 'new Zip( DocumentFile )');
  throwsMsg(() => new Zip(42), 'new Zip( pathOrFile, [password] ) is called with unsupported `pathOrFile` parameter type!',
            'a number as archive');

  // extract: the exact entry into a file; a prefix into a folder adds a file per entry.
  const ex = new Zip(f('ex.zip'));
  ex.extract('p.txt', outMain);
  eq(__file.readText(outMain.path), 'P', 'the entry replaces the local copy');
  const libCount = outLib.files.length;
  ex.extract('q/', outLib);
  const pending = ex.extractAsync('q2', outLib);
  eq(ex.fileNames.length, 3, 'the archive answers while an extraction into a document runs');
  await pending;
  ex.close();
  const added = outLib.files;
  eq(names(added).slice(libCount), ['lib/q/r.txt', 'lib/Q2.txt'], 'one new file per selected entry');
  eq(__file.readText(added[libCount].path), 'R', 'content of the first');
  eq(__file.readText(added[libCount + 1].path), 'Q2', 'content of the second');
  eq([added[libCount].size, added[libCount + 1].size], [1, 2], 'the new files know their sizes');

  // An entry name that would leave the document's cache folder is refused before it is written.
  const evil = new Zip(f('evil.zip'));
  const evilCount = outLib.files.length;
  let refused = '';
  try { evil.extract('*', outLib); } catch (e) { refused = e.message; }
  evil.close();
  eq(refused.startsWith('Invalid document file name'), true, `a leaving entry: ${refused}`);
  eq(outLib.files.length, evilCount, 'nothing added');
  eq(__file.exists(P.join(outLib.path, '..', '..', 'evil.txt')), false, 'nothing written outside');

  // extractAll: a document archive (fetched) into a document folder: every entry on disk, the
  // top-level ones added in name order.
  const allCount = outLib.files.length;
  Zip.extractAll(twoDoc, outLib);
  eq(names(outLib.files).slice(allCount), ['lib/a.txt', 'lib/b.txt'], 'top-level entries added, sorted');
  eq(__file.readText(P.join(outLib.path, 'sub', 'c.txt')), 'C', 'a nested entry lies on disk');
  eq(__file.readText(outLib.files[allCount].path), 'A', 'an added file holds its entry');
  // A one-entry archive is extracted and adds nothing.
  const oneCount = outLib.files.length;
  await Zip.extractAllAsync(f('one.zip'), outLib);
  eq(__file.readText(P.join(outLib.path, 'solo.txt')), 'solo', 'the single entry lies on disk');
  eq(outLib.files.length, oneCount, 'and is not added');

  // zipDir into a document file as the archive.
  const packed = files.add('packed.zip');
  await Zip.zipDirAsync(lib, packed);
  // The folder's list now holds the files added above; sub/c.txt lies in its folder on disk only.
  eq(new Zip(packed).fileNames, ['util.js', 'q/r.txt', 'Q2.txt', 'a.txt', 'b.txt'],
     'zipDir packs the document tree (not the disk folder) into the document file\'s local copy');

  app.undoCheckOut();
})()
