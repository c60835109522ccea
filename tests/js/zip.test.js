// Zip: archives cross both ways with python3's zipfile, unzip -P reads our password archives,
// extraction rebuilds trees and selects by prefix, hostile entry names write nothing, empty and
// one-entry archives, zipDir names, and deflate/inflate against python's zlib.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'zip-test-' + Date.now());
  const f = (...parts) => P.join(dir, ...parts);
  const bytes = s => Array.from(new TextEncoder().encode(s));
  const python = (code, ...args) => {
    __file.write(f('helper.py'), code);
    return __testRun('python3', f('helper.py'), ...args);
  };

  // Ours to python: entries from bytes and from a file, deflated.
  __file.write(f('src', 'file.txt'), 'from a file');
  const ours = new Zip(f('ours.zip'));
  const w = new Zip(f('ours.zip'));
  let missing = false;
  try { w.add('x', 'y'); } catch (e) { missing = true; }
  eq(missing, true, 'add opens an existing archive only');
  __testRun('python3', '-c', `import zipfile; zipfile.ZipFile(${JSON.stringify(f('ours.zip'))}, 'w').close()`);
  w.add('bytes.bin', bytes('some bytes'));
  await w.addAsync('dir/file.txt', f('src', 'file.txt'));
  w.close();
  eq(python(`
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
ok = z.namelist() == ['bytes.bin', 'dir/file.txt'] and z.read('bytes.bin') == b'some bytes' \\
     and z.read('dir/file.txt') == b'from a file' \\
     and all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist()) and z.testzip() is None
sys.exit(0 if ok else 1)
`, f('ours.zip')), 0, 'python reads our archive');
  eq(ours.fileNames, ['bytes.bin', 'dir/file.txt'], 'fileNames opens for reading');
  ours.close();

  // A password archive of ours: unzip -P accepts it.
  __testRun('python3', '-c', `import zipfile; zipfile.ZipFile(${JSON.stringify(f('secret.zip'))}, 'w').close()`);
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
  python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('top.txt', 'top')
    z.writestr('Sub/inner.txt', 'inner')
    z.writestr('Sub/deeper/leaf.txt', 'leaf')
    z.writestr('other/x.txt', 'x')
`, f('theirs.zip'));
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
  __file.write(f('outside', 'keep.txt'), 'keep');
  __testRun('ln', '-s', f('outside'), f('linked-target'));
  const hostile = [
    ['../x', 'climbing'],
    ['/abs/x', 'rooted'],
    ['a/../../x', 'climbing inside'],
    ['..\\x', 'backslash'],
    ['C:/x', 'drive'],
  ];
  for (const [name, label] of hostile) {
    const archive = f(`hostile-${label.replace(/ /g, '-')}.zip`);
    python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('first.txt', 'first')
    i = zipfile.ZipInfo(sys.argv[2]); z.writestr(i, 'evil')
`, archive, name);
    const target = f('target-' + label.replace(/ /g, '-'));
    throwsMsg(() => Zip.extractAll(archive, target), `Zip: the entry "${name}" would leave the folder`, label);
    const z = new Zip(archive);
    throwsMsg(() => z.extract('*', target), `Zip: the entry "${name}" would leave the folder`, label + ' by "*"');
    z.close();
    eq(__file.exists(P.join(target, 'first.txt')), false, `${label}: nothing written first`);
  }
  eq(__file.exists(f('x')) || __file.exists(P.join(P.tmpdir, 'x')) , false, 'nothing outside');
  // A link entry, and a way through an existing link.
  python(`
import sys, zipfile, stat
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('link'); i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, '/etc/passwd')
`, f('link.zip'));
  throwsMsg(() => Zip.extractAll(f('link.zip'), f('t-link')), 'Zip: the entry "link" would leave the folder');
  python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('through/evil.txt', 'evil')
`, f('through.zip'));
  __file.write(f('t-through', 'marker'), '');
  __testRun('ln', '-s', f('outside'), f('t-through', 'through'));
  throwsMsg(() => Zip.extractAll(f('through.zip'), f('t-through')), 'Zip: the entry "through/evil.txt" would leave the folder');
  eq(__file.exists(f('outside', 'evil.txt')), false, 'nothing through the link');

  // Empty and one-entry archives.
  python(`import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()`, f('empty.zip'));
  Zip.extractAll(f('empty.zip'), f('from-empty'));
  eq(__file.exists(f('from-empty')) ? P.readdir(f('from-empty')) : [], [], 'an empty archive extracts nothing');
  python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('d/only.txt', 'only')
`, f('one.zip'));
  await Zip.extractAllAsync(f('one.zip'), f('from-one'));
  eq(__file.readText(f('from-one', 'd', 'only.txt')), 'only', 'a one-entry archive');
  throwsMsg(() => Zip.extractAll(f('none.zip'), f('x')), 'Cannot Zip.extractAll, specified zip file does not exist.');

  // zipDir names entries below the folder with "/".
  __file.write(f('tree', 'top.txt'), 'top');
  __file.write(f('tree', 'sub', 'inner.txt'), 'inner');
  Zip.zipDir(f('tree'), f('tree.zip'));
  eq(new Zip(f('tree.zip')).fileNames.sort(), ['sub/inner.txt', 'top.txt']);
  await Zip.zipDirAsync(f('tree'), f('tree2.zip'));
  eq(python(`
import sys, zipfile
sys.exit(0 if sorted(zipfile.ZipFile(sys.argv[1]).namelist()) == ['sub/inner.txt', 'top.txt'] else 1)
`, f('tree2.zip')), 0, 'python reads zipDir');

  // deflate and inflate agree with python's zlib at level 1.
  const z = new Zip(f('tree.zip'));
  const data = bytes('the quick brown fox jumps over the lazy dog '.repeat(20));
  const packed = z.deflate(data);
  eq([packed[0], packed[1]], [0x78, 0x01], 'the fastest level');
  __file.write(f('plain.bin'), data);
  __file.write(f('packed.bin'), packed);
  eq(python(`
import sys, zlib
plain = open(sys.argv[1], 'rb').read(); packed = open(sys.argv[2], 'rb').read()
sys.exit(0 if packed == zlib.compress(plain, 1) and zlib.decompress(packed) == plain else 1)
`, f('plain.bin'), f('packed.bin')), 0, 'deflate is zlib level 1');
  python(`
import sys, zlib
open(sys.argv[2], 'wb').write(zlib.compress(open(sys.argv[1], 'rb').read(), 9))
`, f('plain.bin'), f('python.bin'));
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
  return 'done';
})();
