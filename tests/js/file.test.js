// __file: opening by flags, "x", appending, reads from positions, writes, share options, text
// encodings, lines, whole-file statics and overlapping asynchronous calls on one instance.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'file-test-' + Date.now());
  const f = name => P.join(dir, name);
  const bytes = s => Array.from(new TextEncoder().encode(s));
  const text = a => new TextDecoder().decode(new Uint8Array(a));
  __file.write(f('seed.txt'), 'hello');

  // Flags: what each may do with an existing file of five bytes.
  const flags = [
    // flags, may read, may write
    ['r', true, false],
    ['rw', true, true],
    ['r+', true, true],
    ['w', false, true],
    ['w+', true, true],
    ['a+', true, true],
    ['', true, false],
    ['zz', true, false],
  ];
  for (const [flag, canRead, canWrite] of flags) {
    __file.write(f('flags.txt'), 'hello');
    const file = new __file(undefined, f('flags.txt'), { flags: flag });
    let read = true, wrote = true;
    try { file.read(); } catch (e) { read = false; }
    try { file.write('X', 0); } catch (e) { wrote = false; }
    file.close();
    eq([read, wrote], [canRead, canWrite], `flags "${flag}"`);
  }

  // "x" on an existing file fails before the file is touched; on a missing one it opens.
  __file.write(f('x.txt'), 'keep');
  throwsMsg(() => new __file('new', f('x.txt'), { flags: 'wx' }),
            `File ${f('x.txt')} already exists and cannot be opened with flags wx`);
  eq(__file.readText(f('x.txt')), 'keep', '"x" leaves the file untouched');
  const fresh = new __file('made', f('x-new.txt'), { flags: 'wx' });
  fresh.close();
  eq(__file.readText(f('x-new.txt')), 'made', '"x" on a missing file creates it');

  // "a" with data empties the file and writes the data; without data it appends.
  __file.write(f('a.txt'), 'old');
  new __file('new', f('a.txt'), { flags: 'a' }).close();
  eq(__file.readText(f('a.txt')), 'new', '"a" with data replaces');
  const append = new __file(undefined, f('a.txt'), { flags: 'a' });
  append.write('+more');
  append.close();
  eq(__file.readText(f('a.txt')), 'new+more', '"a" without data appends');

  // Reads: whole, from a position, past the end, a length, after a write.
  __file.write(f('r.txt'), '0123456789');
  const r = new __file(undefined, f('r.txt'), { flags: 'rw' });
  eq(text(r.read()), '0123456789', 'the whole file');
  eq(text(r.read(4)), '456789', 'from a position to the end');
  eq(r.read(99).length, 0, 'past the end reads nothing');
  eq(text(r.read(2, 3)), '234', 'a length');
  eq(text(r.read(8, 5)), '89', 'a length beyond the end reads to the end');
  r.write('ab', 3);
  eq(text(r.read()), '56789', 'after a write, to the end');
  eq(text(r.read(1)), '12ab56789', 'the write landed');
  r.write(bytes('Z'), 0, 10);
  eq(text(__file.read(f('r.txt'))), '012ab56789Z', 'no position: at the current one; a length beyond the data writes the data');
  eq(r.size, 11);
  eq(r.name, 'r.txt');
  eq(r.path, f('r.txt'));
  r.close();
  eq([r.path, r.size], ['', -1], 'after close');
  throwsMsg(() => r.write({}), 'File.write(data, pos, length) data is of invalid type.');
  throwsMsg(() => new __file(undefined, ''), 'Path is empty');
  throwsMsg(() => __file.read(''), 'Path is empty');

  // Share options that contradict each other refuse the open.
  let refused = '';
  try { new __file(undefined, f('r.txt'), { shareRead: true, shareAll: true }); } catch (e) { refused = e.message; }
  eq(refused.startsWith(`Cannot open file "${f('r.txt')}". `), true, `shareRead with shareAll: ${refused}`);
  new __file(undefined, f('r.txt'), { shareAll: true }).close();

  // Encodings: named ones through iconv; lines end at CR, LF or CR LF.
  __file.write(f('latin.txt'), 'Grüße', { flags: 'w', overwrite: true, encoding: 'ISO-8859-1' });
  eq(__file.read(f('latin.txt')).length, 5, 'one byte per letter in ISO-8859-1');
  eq(__file.readText(f('latin.txt'), { encoding: 'ISO-8859-1' }), 'Grüße');
  eq(__file.readText(f('latin.txt'), { encoding: 'latin1' }), 'Grüße');
  __file.write(f('lines.txt'), '\ufefffirst\r\nsecond\rthird');
  const lines = new __file(undefined, f('lines.txt'));
  eq(lines.readLine(), 'first', 'the mark is skipped');
  eq(lines.readLine(10), 'second');
  eq(lines.readLine(17), 'third');
  lines.close();

  // Line by line to the end: each readLine leaves the position right after its line, so the
  // next one reads on, across the reader's 4,096-byte blocks too.
  const lineCases = [
    // name, content, lines
    ['lf', 'a\nb\nc\n', ['a', 'b', 'c']],
    ['crlf', 'one\r\ntwo\r\n', ['one', 'two']],
    ['cr', 'x\ry\r\nz\n', ['x', 'y', 'z']],
    ['no last ending', 'one\ntwo', ['one', 'two']],
    ['empty lines', 'a\n\n\r\nb', ['a', '', '', 'b']],
    ['mark', '\ufeffone\r\ntwo\nthree', ['one', 'two', 'three']],
    ['longer than a block', 'L'.repeat(5000) + '\n' + 'M'.repeat(9000) + '\r\nend',
     ['L'.repeat(5000), 'M'.repeat(9000), 'end']],
    ['across two blocks', 'p'.repeat(4090) + '\n' + 'q'.repeat(10) + '\r\nr',
     ['p'.repeat(4090), 'q'.repeat(10), 'r']],
    ['CR LF across two blocks', 'a'.repeat(4095) + '\r\nb\n', ['a'.repeat(4095), 'b']],
    ['CR ending a block', 'a'.repeat(4095) + '\rb', ['a'.repeat(4095), 'b']],
    ['a letter across two blocks', 'a'.repeat(4095) + '\u00fc\nz', ['a'.repeat(4095) + '\u00fc', 'z']],
  ];
  for (const [name, content, expected] of lineCases) {
    __file.write(f('lines-table.txt'), content);
    const file = new __file(undefined, f('lines-table.txt'));
    const got = expected.map(() => file.readLine());
    eq(got, expected, `lines: ${name}`);
    eq(file.readLine(), '', `lines: ${name}: nothing after the last`);
    file.close();
  }
  const w = new __file(undefined, f('w.txt'), { flags: 'w', overwrite: true });
  w.writeLine('one');
  w.writeLine('two');
  w.close();
  eq(__file.readText(f('w.txt')), 'one\ntwo\n');

  // Statics: sizes, existence, copy, move, rename, delete, paths beside the script.
  eq(__file.size(f('w.txt')), 8);
  eq(__file.size(f('none')), -1);
  eq(__file.exists(dir), true);
  __file.copy(f('w.txt'), f('copy.txt'));
  eq(__file.readText(f('copy.txt')), 'one\ntwo\n');
  let failed = false;
  try { __file.copy(f('w.txt'), f('copy.txt')); } catch (e) { failed = true; }
  eq(failed, true, 'copy never overwrites');
  __file.rename(f('copy.txt'), 'renamed.txt');
  eq([__file.exists(f('copy.txt')), __file.exists(f('renamed.txt'))], [false, true]);
  await __file.moveAsync(f('renamed.txt'), f('moved.txt'));
  eq(__file.exists(f('moved.txt')), true, 'moveAsync');
  __file.write(f('occupied.txt'), 'occupied');
  __file.write(f('mover.txt'), 'mover');
  failed = false;
  try { __file.move(f('mover.txt'), f('occupied.txt')); } catch (e) { failed = true; }
  eq([failed, __file.readText(f('occupied.txt'))], [true, 'occupied'], 'move never replaces a file');
  // The failures name both files and the cause, and leave both files as they were.
  throwsMsg(() => __file.copy(f('mover.txt'), f('occupied.txt')),
            `Cannot copy file "${f('mover.txt')}" to "${f('occupied.txt')}". File exists`);
  throwsMsg(() => __file.move(f('mover.txt'), f('occupied.txt')),
            `Cannot move file "${f('mover.txt')}" to "${f('occupied.txt')}". File exists`);
  await rejectsMsg(__file.copyAsync(f('none'), f('copied-none.txt')),
                   `Cannot copy file "${f('none')}" to "${f('copied-none.txt')}". No such file or directory`);
  eq([__file.readText(f('mover.txt')), __file.readText(f('occupied.txt')), __file.exists(f('copied-none.txt'))],
     ['mover', 'occupied', false], 'both as they were');
  // Across file systems (/dev/shm is a tmpfs of its own): copied, then deleted.
  if (P.isDir('/dev/shm')) {
    const across = `/dev/shm/qz-file-test-${Date.now()}.txt`;
    __file.move(f('mover.txt'), across);
    eq([__file.exists(f('mover.txt')), __file.readText(across)], [false, 'mover'], 'moved across');
    __file.delete(across);
  }
  // Names as long as the folder takes (233 and 255 bytes, in one-byte and two-byte characters):
  // copied to, moved to within the file system and across, and nothing else left beside them.
  const longNames = ['c'.repeat(229) + '.txt', 'c'.repeat(251) + '.txt', '\u00e9'.repeat(127) + 'x'];
  for (const name of longNames) {
    const bytes8 = new TextEncoder().encode(name).length;
    const sub = f('long-' + bytes8 + '-' + name.charCodeAt(0));
    __file.write(P.join(sub, 'seed'), 'long');
    __file.copy(P.join(sub, 'seed'), P.join(sub, name));
    eq(__file.readText(P.join(sub, name)), 'long', `copied to a name of ${bytes8} bytes`);
    __file.delete(P.join(sub, name));
    await __file.copyAsync(P.join(sub, 'seed'), P.join(sub, name));
    __file.move(P.join(sub, name), P.join(sub, name.slice(0, -1) + 'y'));
    eq(__file.readText(P.join(sub, name.slice(0, -1) + 'y')), 'long', `moved to a name of ${bytes8} bytes`);
    if (P.isDir('/dev/shm')) {
      const seed = `/dev/shm/qz-file-test-${Date.now()}.seed`, back = P.join('/dev/shm', name);
      __file.write(seed, 'far');
      __file.move(seed, P.join(sub, name));
      eq(__file.readText(P.join(sub, name)), 'far', `moved across to a name of ${bytes8} bytes`);
      if (__file.exists(back)) __file.delete(back);
      __file.move(P.join(sub, name), back);
      eq(__file.readText(back), 'far', `moved across from a name of ${bytes8} bytes`);
      __file.delete(back);
    }
    eq(__file.exists(P.join(sub, 'seed')), true);
  }
  await __file.deleteAsync(f('moved.txt'));
  eq(__file.exists(f('moved.txt')), false, 'deleteAsync');
  __file.write('beside-the-script.txt', 'here');
  eq(__file.readText(P.join(Environment.scriptDir, 'beside-the-script.txt')), 'here');
  eq(await __file.readTextAsync('beside-the-script.txt'), 'here', 'asynchronous reads resolve beside the script too');
  await __file.writeAsync('beside-the-script.txt', 'there');
  eq(text(await __file.readAsync(P.join(Environment.scriptDir, 'beside-the-script.txt'))), 'there');
  __file.delete(P.join(Environment.scriptDir, 'beside-the-script.txt'));

  // Overlapping asynchronous writes and reads on one instance: each call is whole.
  const shared = new __file(undefined, f('shared.bin'), { flags: 'w+', overwrite: true });
  const block = n => new Array(4096).fill(n);
  await Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map(n => shared.writeAsync(block(n), n * 4096)));
  const reads = await Promise.all([1, 2, 3, 4, 5, 6, 7, 8].map(n => shared.readAsync(n * 4096, 4096)));
  reads.forEach((got, i) => eq(got.every(b => b === i + 1) && got.length === 4096, true, `block ${i + 1}`));
  shared.close();
  return 'done';
})();
