// Library: loading by path and by the ".so" and "lib<name>.so" fallbacks, calls through libffi
// with LP64 types, texts in three widths, arrays, pointers, results, and the refusals.
(() => {
  const path = __testGetEnv('QZ_TEST_LIBRARY');
  eq(path.endsWith('/libqzscripttest.so'), true, `the test library: ${path}`);
  const folder = __path.dir(path);
  const lib = new Library(path);
  new Library(folder + '/libqzscripttest');  // + ".so"
  new Library(folder + '/qzscripttest');     // folder + "/lib" + name + ".so"
  throwsMsg(() => new Library(folder + '/missing'),
            `Library ${folder}/missing.so or ${folder}/libmissing.so) does not exists!`);
  throwsMsg(() => new Library('missing'),
            `Library ${Environment.scriptDir}/missing.so or ${Environment.scriptDir}/libmissing.so) does not exists!`,
            'a relative path lies in the script folder');

  const calls = [
    // export, result type, argument types, arguments, expected
    ['qz_add_int', 'int', ['int', 'int'], [40, 2], 42],
    ['qz_add_int', 'int', ['int', 'int'], [-7, 2], -5],
    ['qz_twice_long', 'long', ['long'], [2 ** 40], 2 ** 41],
    ['qz_twice_long', 'int64', ['int64'], [-(2 ** 40)], -(2 ** 41)],
    ['qz_half', 'double', ['double'], [5], 2.5],
    ['qz_float_plus', 'float', ['float', 'float'], [1.5, 2.25], 3.75],
    ['qz_negate_bool', 'int', ['bool'], [true], 0],
    ['qz_utf8_bytes', 'int', ['char*'], ['日本'], 6],
    ['qz_utf8_bytes', 'int', ['const char*'], ['abc'], 3],
    ['qz_utf8_bytes', 'int', ['char const*'], ['abcd'], 4],
    ['qz_utf8_bytes', 'int', ['CONST CHAR*'], ['abcde'], 5],
    ['qz_utf8_bytes', 'int', ['char*'], [null], -1],
    ['qz_utf16_units', 'int', ['char16_t*'], ['日本'], 2],
    ['qz_utf16_units', 'int', ['char16*'], ['𝄞'], 2],
    ['qz_utf16_first', 'int', ['const char16_t*'], ['日本'], 0x65e5],
    ['qz_wide_units', 'int', ['wchar_t*'], ['日本'], 2],
    ['qz_wide_units', 'int', ['wchar*'], ['𝄞x'], 2],
    ['qz_sum_ints', 'int', ['int[]', 'int'], [[1, 2, 3, 4], 4], 10],
    ['qz_sum_doubles', 'double', ['double[]', 'int'], [[0.5, 0.25], 2], 0.75],
    ['qz_read_and_write', 'int', ['int*'], [7], 7],
    ['qz_is_null', 'int', ['void*'], [null], 1],
    ['qz_is_null', 'int', ['void*'], [undefined], 1],
    ['qz_is_null', 'int', ['void*'], [4096], 0],
    ['qz_pointer_value', 'long', ['void*'], [4096], 4096],
    ['qz_pointer_value', 'long', ['void*'], [8192n], 8192],
    ['qz_greeting', 'char*', [], [], 'hello from C, ünïcode'],
    ['qz_greeting', 'const char*', [], [], 'hello from C, ünïcode'],
    ['qz_no_text', 'char*', [], [], null],
    ['qz_utf16_text', 'char16_t*', [], [], '日本'],
    ['qz_wide_text', 'wchar_t*', [], [], 'wide 𝄞'],
    ['qz_some_pointer', 'void*', [], [], undefined],
    ['qz_nothing', 'void', [], [], undefined],
  ];
  for (const [name, result, types, args, expected] of calls) {
    const fn = lib.getMethod(name, 'cdecl', result, ...types);
    eq(typeof fn, 'function', `${name} is a function`);
    const got = fn(...args);
    eq(typeof got === 'bigint' ? Number(got) : got, expected, `${name}(${types}) -> ${result}`);
  }
  // Every convention name means the platform's one.
  for (const convention of ['stdcall', 'cdecl', 'safecall', 'pascal', 'register', 'fastcall', '', 'whatever'])
    eq(lib.getMethod('qz_add_int', convention, 'int', 'int', 'int')(1, 2), 3, `convention "${convention}"`);

  // A missing export is undefined, and its types are never parsed.
  eq(lib.getMethod('qz_missing', 'cdecl', 'no such type'), undefined);
  const add = lib.getMethod('qz_add_int', 'cdecl', 'int', 'int', 'int');
  const count = "Library.getMethod(, ...args) and returned LibraryMethod.call(...args) 'args' parameters are miss-matched.";
  const arrays = "Library.getMethod(, ...args) and returned LibraryMethod.call(...args) 'args' contains array parameters that are miss-matched.";
  throwsMsg(() => add(1), count, 'one argument fewer');
  throwsMsg(() => add(1, 2, 3), count, 'one argument more');
  const sum = lib.getMethod('qz_sum_ints', 'cdecl', 'int', 'int[]', 'int');
  throwsMsg(() => sum(5, 1), arrays, 'a number for an array');
  throwsMsg(() => add([1], 2), arrays, 'an array for a number');
  for (const type of ['variant', 'VARIANT*', 'IUnknown*', 'IDispatch*'])
    throwsMsg(() => lib.getMethod('qz_add_int', 'cdecl', 'int', type),
              `Library.getMethod() argument type ${type} is not supported on Linux.`);
  let unknown = '';
  try { lib.getMethod('qz_add_int', 'cdecl', 'int', 'strange'); } catch (e) { unknown = e.message; }
  // An assertion names its source and line, never a folder of the machine that built the program.
  eq(unknown, 'Not supported Library.getMethod() argument type strange (Client\\v8.wrappers.classes, line 771)');
  throwsMsg(() => new LibraryMethod(),
            'Cannot create LibraryFunction on its own. Use Library.getFuntion("name") instead.');
  return 'done';
})();
