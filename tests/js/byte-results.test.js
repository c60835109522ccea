// Byte results reach scripts as Uint8Arrays, with a buffer and views of their own: __file's
// reads (static, instance, asynchronous) and Zip's deflate and inflate; typed arrays go back in
// as arguments.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'byte-results-' + Date.now());
  const path = P.join(dir, 'bytes.bin');
  const empty = P.join(dir, 'empty.bin');
  const content = [0, 1, 2, 127, 128, 200, 255, 65];
  __file.write(path, new Uint8Array(content));
  __file.write(empty, '', { flags: 'w', overwrite: true });
  const z = new Zip(P.join(dir, 'unused.zip'));
  const packed = z.deflate(new Uint8Array(content));
  const instance = (read) => async () => {
    const file = new __file(undefined, path);
    try { return await read(file); } finally { file.close(); }
  };

  const cases = [
    // name, the call, the bytes it gives (null: not fixed here)
    ['static read', () => __file.read(path), content],
    ['static readAsync', () => __file.readAsync(path), content],
    ['static read of an empty file', () => __file.read(empty), []],
    ['read', instance(f => f.read()), content],
    ['read from a position', instance(f => f.read(2)), content.slice(2)],
    ['read with a length', instance(f => f.read(1, 3)), content.slice(1, 4)],
    ['readAsync', instance(f => f.readAsync()), content],
    ['readAsync from a position', instance(f => f.readAsync(5)), content.slice(5)],
    ['deflate', () => z.deflate(new Uint8Array(content)), null],
    ['deflate of an array', () => z.deflate(content), null],
    ['deflateAsync', () => z.deflateAsync(new Uint8Array(content)), null],
    ['inflate', () => z.inflate(packed), content],
    ['inflateAsync', () => z.inflateAsync(packed), content],
    ['inflate of nothing', () => z.inflate(new Uint8Array(0)), []],
  ];
  for (const [name, call, bytes] of cases) {
    const got = await call();
    eq(Object.prototype.toString.call(got), '[object Uint8Array]', `${name}: the kind`);
    eq(got.buffer instanceof ArrayBuffer, true, `${name}: a buffer`);
    eq(got.buffer.byteLength, got.length, `${name}: the buffer holds the bytes`);
    if (bytes) eq(Array.from(got), bytes, `${name}: the bytes`);
    const part = got.subarray(1, 3);
    eq(Array.from(part), Array.from(got).slice(1, 3), `${name}: subarray`);
    eq(part.buffer === got.buffer, true, `${name}: subarray shares the buffer`);
  }

  // Results go back in as arguments.
  eq(Array.from(z.inflate(z.deflate(__file.read(path)))), content, 'a round trip of typed arrays');
  eq(Array.from(await z.inflateAsync(await z.deflateAsync(__file.read(path)))), content,
     'the asynchronous round trip');
  const copy = P.join(dir, 'copy.bin');
  __file.write(copy, __file.read(path));
  eq(Array.from(__file.read(copy)), content, 'a read result written back');
  const file = new __file(undefined, copy, { flags: 'rw' });
  file.write(__file.read(path).subarray(6), 0);
  file.close();
  eq(Array.from(__file.read(copy)), [255, 65, 2, 127, 128, 200, 255, 65], 'a view written back');
  return 'done';
})();
