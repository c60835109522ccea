// Zip: archives cross both ways with python3's zipfile, unzip -P reads our password archives,
// extraction rebuilds trees and selects by prefix, hostile entry names write nothing, empty and
// one-entry archives, zipDir names, and deflate/inflate against python's zlib.
// Python starts twice, not once per check (an interpreter start can take seconds on a busy
// machine): once to make every archive and stream of its own before our part, once to read
// every one of ours after it, answering each check by name.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'zip-test-' + Date.now());
  const f = (...parts) => P.join(dir, ...parts);
  const bytes = s => Array.from(new TextEncoder().encode(s));
  const python = (code, ...args) => {
    __file.write(f('helper.py'), code);
    return __testRun('python3', f('helper.py'), ...args);
  };
  const text = 'the quick brown fox jumps over the lazy dog '.repeat(20);
  const hostile = [
    ['../x', 'climbing'],
    ['/abs/x', 'rooted'],
    ['a/../../x', 'climbing inside'],
    ['..\\x', 'backslash'],
    ['C:/x', 'drive'],
  ];
  const hostileArchive = label => f(`hostile-${label.replace(/ /g, '-')}.zip`);

  // Python's part before ours: the archives we add to (created empty), the archives we read,
  // the links we must not follow, and zlib's stream at level 9.
  __file.write(f('outside', 'keep.txt'), 'keep');
  __file.write(f('t-through', 'marker'), '');
  __file.write(f('hostile.json'), JSON.stringify(hostile.map(([name, label]) => [name, hostileArchive(label)])));
  eq(python(`
import json, os, stat, sys, zipfile, zlib
d = sys.argv[1]
p = lambda *parts: os.path.join(d, *parts)
zipfile.ZipFile(p('ours.zip'), 'w').close()
zipfile.ZipFile(p('secret.zip'), 'w').close()
with zipfile.ZipFile(p('theirs.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('top.txt', 'top')
    z.writestr('Sub/inner.txt', 'inner')
    z.writestr('Sub/deeper/leaf.txt', 'leaf')
    z.writestr('other/x.txt', 'x')
for name, archive in json.load(open(p('hostile.json'))):
    with zipfile.ZipFile(archive, 'w') as z:
        z.writestr('first.txt', 'first')
        z.writestr(zipfile.ZipInfo(name), 'evil')
with zipfile.ZipFile(p('link.zip'), 'w') as z:
    i = zipfile.ZipInfo('link'); i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, '/etc/passwd')
with zipfile.ZipFile(p('through.zip'), 'w') as z:
    z.writestr('through/evil.txt', 'evil')
os.symlink(p('outside'), p('linked-target'))
os.symlink(p('outside'), p('t-through', 'through'))
zipfile.ZipFile(p('empty.zip'), 'w').close()
with zipfile.ZipFile(p('one.zip'), 'w') as z: z.writestr('d/only.txt', 'only')
open(p('python.bin'), 'wb').write(zlib.compress(sys.argv[2].encode(), 9))
`, dir, text), 0, 'python makes its archives');

  // Ours to python: entries from bytes and from a file, deflated (read back at the end).
  __file.write(f('src', 'file.txt'), 'from a file');
  let missing = false;
  try { new Zip(f('never-made.zip')).add('x', 'y'); } catch (e) { missing = true; }
  eq(missing, true, 'add opens an existing archive only');
  const ours = new Zip(f('ours.zip'));
  const w = new Zip(f('ours.zip'));
  w.add('bytes.bin', bytes('some bytes'));
  await w.addAsync('dir/file.txt', f('src', 'file.txt'));
  w.close();
  eq(ours.fileNames, ['bytes.bin', 'dir/file.txt'], 'fileNames opens for reading');
  ours.close();

  // A password archive of ours: unzip -P accepts it.
  const secret = new Zip(f('secret.zip'), 'pa55');
  secret.add('hidden.txt', bytes('secret text'));
  secret.close();
  eq(__testRun('unzip', '-q', '-P', 'pa55', '-d', f('unzipped'), f('secret.zip')), 0, 'unzip -P');
  eq(__file.readText(f('unzipped', 'hidden.txt')), 'secret text');
  eq(__testRun('unzip', '-q', '-P', 'wrong', '-d', f('unzipped2'), f('secret.zip')) !== 0, true,
     'a wrong password is refused');
  const back = new Zip(f('secret.zip'), 'pa55');
  back.extract('hidden.txt', f('hidden-again.txt'));
  back.close();
  eq(__file.readText(f('hidden-again.txt')), 'secret text', 'we read our password archive');

  // Python to ours: "*" rebuilds the tree; a prefix selects ignoring case; one exact entry to
  // a file.
  const theirs = new Zip(f('theirs.zip'));
  eq(theirs.fileNames, ['top.txt', 'Sub/inner.txt', 'Sub/deeper/leaf.txt', 'other/x.txt']);
  theirs.extract('*', f('all'));
  eq([__file.readText(f('all', 'top.txt')), __file.readText(f('all', 'Sub', 'deeper', 'leaf.txt')),
      __file.readText(f('all', 'other', 'x.txt'))], ['top', 'leaf', 'x'], '"*" rebuilds the tree');
  await theirs.extractAsync('sub/', f('some'));
  eq([__file.exists(f('some', 'Sub', 'inner.txt')), __file.exists(f('some', 'Sub', 'deeper', 'leaf.txt')),
      __file.exists(f('some', 'top.txt')), __file.exists(f('some', 'other'))],
     [true, true, false, false], 'a prefix ignoring case');
  theirs.extract('Sub/inner.txt', f('one.txt'));
  eq(__file.readText(f('one.txt')), 'inner', 'an exact entry goes to the file');
  theirs.close();
  throwsMsg(() => new Zip(42), 'new Zip( pathOrFile, [password] ) is called with unsupported `pathOrFile` parameter type!');
  throwsMsg(() => new Zip(f('theirs.zip')).add('x', {}),
            'Zip.add( fileName, pathDataOrFile ) is called with unsupported `pathDataOrFile` parameter type!');

  // Hostile names: nothing is written, neither outside nor inside, before the refusal.
  for (const [name, label] of hostile) {
    const archive = hostileArchive(label);
    const target = f('target-' + label.replace(/ /g, '-'));
    throwsMsg(() => Zip.extractAll(archive, target), `Zip: the entry "${name}" would leave the folder`, label);
    const z = new Zip(archive);
    throwsMsg(() => z.extract('*', target), `Zip: the entry "${name}" would leave the folder`, label + ' by "*"');
    z.close();
    eq(__file.exists(P.join(target, 'first.txt')), false, `${label}: nothing written first`);
  }
  eq(__file.exists(f('x')) || __file.exists(P.join(P.tmpdir, 'x')) , false, 'nothing outside');
  // A link entry, and a way through an existing link.
  throwsMsg(() => Zip.extractAll(f('link.zip'), f('t-link')), 'Zip: the entry "link" would leave the folder');
  throwsMsg(() => Zip.extractAll(f('through.zip'), f('t-through')), 'Zip: the entry "through/evil.txt" would leave the folder');
  eq(__file.exists(f('outside', 'evil.txt')), false, 'nothing through the link');

  // Empty and one-entry archives.
  Zip.extractAll(f('empty.zip'), f('from-empty'));
  eq(__file.exists(f('from-empty')) ? P.readdir(f('from-empty')) : [], [], 'an empty archive extracts nothing');
  await Zip.extractAllAsync(f('one.zip'), f('from-one'));
  eq(__file.readText(f('from-one', 'd', 'only.txt')), 'only', 'a one-entry archive');
  throwsMsg(() => Zip.extractAll(f('none.zip'), f('x')), 'Cannot Zip.extractAll, specified zip file does not exist.');

  // zipDir names entries below the folder with "/" (python reads the second at the end).
  __file.write(f('tree', 'top.txt'), 'top');
  __file.write(f('tree', 'sub', 'inner.txt'), 'inner');
  Zip.zipDir(f('tree'), f('tree.zip'));
  eq(new Zip(f('tree.zip')).fileNames.sort(), ['sub/inner.txt', 'top.txt']);
  await Zip.zipDirAsync(f('tree'), f('tree2.zip'));

  // deflate and inflate agree with python's zlib at level 1 (compared at the end).
  const z = new Zip(f('tree.zip'));
  const data = bytes(text);
  const packed = z.deflate(data);
  eq([packed[0], packed[1]], [0x78, 0x01], 'the fastest level');
  __file.write(f('plain.bin'), data);
  __file.write(f('packed.bin'), packed);
  eq(Array.from(z.inflate(__file.read(f('python.bin')))), data, 'inflate of python\'s stream');
  eq(Array.from(await z.inflateAsync(await z.deflateAsync(data))), data, 'asynchronous round trip');
  eq(z.deflate([]).length, 0);
  eq(z.inflate([]).length, 0);
  let garbage = '';
  try { z.inflate([1, 2, 3, 4, 5]); } catch (e) { garbage = e.message; }
  eq(garbage !== '', true, 'inflate of garbage raises');
  throwsMsg(() => z.deflate('text'), 'File.deflate(buffer) buffer is of invalid type.');
  throwsMsg(() => z.inflate(7), 'File.inflate(buffer) buffer is of invalid type.');
  z.close();

  // Two writers of one archive in one script: the later close raises naming it, and the archive
  // is what the earlier writer made (another instance's close, then a zipDir over it).
  const shared = f('shared.zip');
  Zip.zipDir(f('src'), shared);
  const changed = `Zip: the archive "${shared}" was changed by another writer since it was ` +
    'opened; what was added to it is not written, and it stays as that writer left it';
  const first = new Zip(shared), second = new Zip(shared);
  first.open(true); second.open(true);
  first.add('first.txt', bytes('first'));
  second.add('second.txt', bytes('second'));
  first.close();
  throwsMsg(() => second.close(), changed, 'the later close raises');
  eq(new Zip(shared).fileNames, ['file.txt', 'first.txt'], 'the earlier close stands');
  const beside = new Zip(shared);
  beside.add('lost.txt', bytes('lost'));
  __file.write(f('packed', 'only.txt'), 'only');
  Zip.zipDir(f('packed'), shared);
  throwsMsg(() => beside.close(), changed, 'a close after zipDir raises');
  eq(new Zip(shared).fileNames, ['only.txt'], 'the archive is what zipDir made');

  // Python's part after ours: each check of our archives and stream, by name.
  eq(python(`
import json, os, sys, zipfile, zlib
d = sys.argv[1]
p = lambda *parts: os.path.join(d, *parts)
z = zipfile.ZipFile(p('ours.zip'))
plain = open(p('plain.bin'), 'rb').read(); packed = open(p('packed.bin'), 'rb').read()
checks = {
    'python reads our archive': z.namelist() == ['bytes.bin', 'dir/file.txt']
        and z.read('bytes.bin') == b'some bytes' and z.read('dir/file.txt') == b'from a file'
        and all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())
        and z.testzip() is None,
    'python reads zipDir': sorted(zipfile.ZipFile(p('tree2.zip')).namelist()) == ['sub/inner.txt', 'top.txt'],
    'deflate is zlib level 1': packed == zlib.compress(plain, 1) and zlib.decompress(packed) == plain,
}
json.dump(checks, open(p('checks.json'), 'w'))
`, dir), 0, 'python reads ours');
  const checks = JSON.parse(__file.readText(f('checks.json')));
  eq(Object.keys(checks).length, 3, 'every check answered');
  for (const [label, passed] of Object.entries(checks)) eq(passed, true, label);
  return 'done';
})();
