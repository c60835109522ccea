// __path: the Linux forms of splitting, joining and resolving, the file-system tests, listing,
// write bits and the constants.
(() => {
  const P = __path;
  const joins = [
    [[], ''],
    [['only'], 'only'],
    [['/x', 'y/z'], '/x/y/z'],
    [['a/b', 'c\\d'], 'a/b/c/d'],
    [['a', '/b'], '/b'],
    [['a/', 'b'], 'a/b'],
    [['', 'b'], 'b'],
  ];
  for (const [args, expected] of joins) eq(P.join(...args), expected, `join(${args})`);
  throwsMsg(() => P.join('a', 'b\u0000'), 'Invalid characters in path', 'join with a NUL');

  const parts = [
    ['fileName', ['/d/f.tar.gz', true], 'f.tar'],
    ['fileName', ['/d/f.tar.gz'], 'f.tar.gz'],
    ['ext', ['/d/f.tar.gz'], '.gz'],
    ['ext', ['/d.x/f'], ''],
    ['changeext', ['f.txt', '.md'], 'f.md'],
    ['changeext', ['f', '.md'], 'f.md'],
    ['dir', ['/d/e/f.txt'], '/d/e'],
    ['dir', ['/f.txt'], '/'],
    ['dir', ['f.txt'], ''],
    ['root', ['/a/b'], '/'],
    ['root', ['a/b'], ''],
    ['resolve', ['/a/./b/../c'], '/a/c'],
    ['isRelative', [''], true],
    ['isAbsolute', [''], false],
    ['isRelative', ['/a'], false],
    ['isAbsolute', ['/a'], true],
    ['isRelative', ['a\\b'], true],
  ];
  for (const [member, args, expected] of parts)
    eq(P[member](...args), expected, `${member}(${JSON.stringify(args)})`);
  throwsMsg(() => P.dir(''), 'File name is empty');
  throwsMsg(() => P.dir('  '), 'File name is empty');
  eq(P.resolve('bare.js'), P.join(Environment.scriptDir, 'bare.js'), 'a bare name lies beside the script');
  eq(P.resolve('bare.js').startsWith('/'), true, 'resolve gives an absolute path');

  const base = P.join(P.tmpdir, 'path-test-' + Date.now());
  const missing = P.join(base, 'missing.txt');
  eq(P.exists(missing), false, 'exists of a missing path');
  throwsMsg(() => P.isFile(missing), 'The specified path was not found', 'isFile of a missing path');
  throwsMsg(() => P.isDir(missing), 'The specified path was not found', 'isDir of a missing path');

  // A folder of subfolders only lists nothing; files match the pattern ignoring case.
  __file.write(P.join(base, 'sub1', 'x.txt'), 'x');
  __file.write(P.join(base, 'sub2', 'y.txt'), 'y');
  eq(P.readdir(base), [], 'a folder of subfolders lists no file');
  throwsMsg(() => P.chmod(missing, [0]), 'The specified file was not found', 'chmod of a missing file');
  throwsMsg(() => P.chmod(P.join(base, 'no', 'f'), [0]), 'The specified path was not found',
            'chmod below a missing folder');

  eq(P.isDir(base), true);
  eq(P.isFile(P.join(base, 'sub1', 'x.txt')), true);
  __file.write(P.join(base, 'a.txt'), 'a');
  __file.write(P.join(base, 'b.md'), 'b');
  eq(P.readdir(base), [P.join(base, 'a.txt'), P.join(base, 'b.md')], 'the default pattern');
  eq(P.readdir(base, '*.TXT'), [P.join(base, 'a.txt')], 'a pattern ignores case');
  eq(P.readDir(base, '*'), P.readdir(base), 'readDir is readdir');
  // "." is a folder like any other: its files are listed under the default pattern too.
  // (__file.copy takes a relative target against the working directory.)
  const dotName = `readdir-dot-${Date.now()}.txt`;
  __file.copy(P.join(base, 'a.txt'), dotName);
  try {
    eq(P.readdir('.').includes('./' + dotName), true, 'readdir(".") lists the working folder');
    eq(P.readdir('.', '*.TXT').includes('./' + dotName), true, 'also under a pattern');
  } finally {
    __file.delete(dotName);
  }

  // ReadOnly clears every write bit; leaving it out gives the owner's back. Checked on the mode
  // bits, since tests may run as root.
  const file = P.join(base, 'a.txt');
  P.chmod(file, [0, 99]);
  eq(__testFileMode(file) & 0o222, 0, 'ReadOnly clears the write bits');
  P.chmod(file, [1]);
  eq(__testFileMode(file) & 0o200, 0o200, 'without ReadOnly the owner may write');

  const now = Date.now();
  for (const member of ['atime', 'mtime', 'ctime']) {
    const t = P[member](file);
    eq(t instanceof Date, true, `${member} is a Date`);
    eq(Math.abs(t.getTime() - now) < 60000, true, `${member} is recent`);
  }
  throwsMsg(() => P.mtime(missing), 'The specified file was not found');

  eq(P.delimiter, ':');
  eq(P.separator, '/');
  eq(P.tmpdir.endsWith('/'), true, 'tmpdir ends in /');
  eq(P.tempDirectory, P.tmpdir);
  for (const folder of ['picturesDirectory', 'musicDirectory', 'videosDirectory',
                        'documentsDirectory', 'downloadsDirectory']) {
    eq(P[folder], Environment[folder], `${folder} agrees with Environment`);
    eq(P[folder].startsWith('/') && !P[folder].endsWith('/'), true, `${folder} has no trailing /`);
  }
  throwsMsg(() => new __path(), 'Cannot create Path object. Use Path\'s static members instead.');
  return 'done';
})();
