// Environment for an administrator: the login, the server, the folders and their trailing "/"
// rules, temporary names, the alias pairs, locales from ICU, the theme without a settings
// store, and a forced unlock whose identifier reaches the server unchanged.
(() => {
  const E = Environment;
  eq(E.host !== '', true, 'the login host');
  eq(E.password, 'demo', 'the password as typed');
  eq([E.user instanceof __grantee, E.user.name, E.user.isAdministrator], [true, 'demo', true], 'the logged-in user as a grantee');
  eq(typeof E.logintoken === 'string' && E.logintoken.length > 0, true, 'a login token');
  eq(E.logintoken !== E.password, true, 'the token is no plain password');
  eq([E.systemName, E.systemId, E.systemVersion], ['Demo', 'DEMO', '1.3.0'], 'the server');
  eq(E.exeName.startsWith('/') && E.exeName.endsWith('/script_runner'), true, `exeName ${E.exeName}`);
  eq([E.isIDE, E.isDeveloperMode, E.isDebuggerMode], [false, false, false]);
  // VSCode is "code" on PATH, or empty.
  const bin = __path.join(E.tmpdir, 'env-bin-' + Date.now());
  const path = __testGetEnv('PATH');
  __file.write(__path.join(bin, 'code'), '#!/bin/sh\n');
  __testRun('chmod', '+x', __path.join(bin, 'code'));
  __testSetEnv('PATH', '/nonexistent');
  eq(E.VSCode, '', 'no editor on PATH');
  __testSetEnv('PATH', bin + ':' + path);
  eq(E.VSCode, __path.join(bin, 'code'), 'the editor found on PATH');
  __testSetEnv('PATH', path);
  eq(E.language, 'en-US');

  // Folders: tmpdir, rootDir and rootAppDir end in "/", rootClassDir does not.
  for (const name of ['tmpdir', 'tempDirectory', 'rootDir', 'rootAppDir'])
    eq(E[name].startsWith('/') && E[name].endsWith('/'), true, `${name} ends in /: ${E[name]}`);
  eq(E.rootClassDir.endsWith('/'), false, 'rootClassDir has no trailing /');
  eq(E.rootAppDir, E.rootDir + 'Apps/');
  eq(E.rootClassDir, E.rootDir + 'Classes');
  for (const name of ['picturesDirectory', 'musicDirectory', 'videosDirectory', 'documentsDirectory', 'downloadsDirectory'])
    eq(E[name].startsWith('/') && !E[name].endsWith('/'), true, `${name}: ${E[name]}`);
  eq(E.documentsDirectory, __testGetEnv('XDG_DOCUMENTS_DIR'), 'the XDG documents folder');
  eq(E.picturesDirectory, __testGetEnv('HOME') + '/Pictures', 'a known folder without XDG settings');

  // Alias pairs agree; the script's own path.
  eq(E.path, E.scriptPath);
  eq(E.dir, E.scriptDir);
  eq(E.tmpdir, E.tempDirectory);
  eq(E.path, E.rootAppDir + '__tests/environment.test.js');
  eq(E.dir, E.rootAppDir + '__tests');

  // Temporary names: the extension table; never the same name twice; nothing created.
  const names = [
    [[], '.~tmp'], [[''], '.~tmp'], [['.~tmp'], '.~tmp'], [['txt'], '.txt'], [['.txt'], '.txt'],
  ];
  const seen = new Set();
  for (const member of ['tmpfile', 'getTmpFile', 'getTempFile']) {
    for (const [args, ext] of names) {
      const name = E[member](...args);
      eq(name.startsWith(E.tmpdir) && name.endsWith(ext), true, `${member}(${args}) = ${name}`);
      eq(/^[0-9A-F]{32}$/.test(name.slice(E.tmpdir.length, name.length - ext.length)), true, name);
      eq(__file.exists(name), false, 'nothing is created');
      seen.add(name);
    }
  }
  eq(seen.size, 15, 'every name is new');
  eq(__path.tmpfile('md').endsWith('.md'), true, '__path shares them');

  // Locales: BCP 47 codes named in the user-interface language.
  const languages = E.languages;
  const english = languages.find(l => l.code === 'en-US');
  eq(english !== undefined, true, '"en-US" is among the languages');
  eq(english.name, 'English (United States)');
  eq(languages.find(l => l.code === 'de-DE')?.name, 'German (Germany)');
  eq(languages.every(l => Object.keys(l).join() === 'code,name'), true);

  // Without a settings store the style is empty: light.
  eq([E.isLightTheme, E.isDarkTheme, E.isSystemTheme], [true, false, false]);
  eq(E.certificates, [], 'no certificate class, no certificates');

  // args: a new object from the command line's switches on every read.
  const first = E.args, second = E.args;
  eq(first instanceof AppArguments && second instanceof AppArguments, true, 'AppArguments');
  eq(first !== second, true, 'two objects');
  eq(Object.keys(first), Object.keys(second), 'with equal contents');
  first.extra = 'x';
  eq([first.extra, second.extra, E.args.extra], ['x', undefined, undefined], 'never shared');

  // A forced unlock sends the identifier as it is.
  const id = 'a\'b"c`${x}';
  E.unlockRecord(id);
  const unlocks = JSON.parse(__testRequests('/record/unlock'));
  eq(unlocks.length, 1, 'one unlock request');
  eq(unlocks[0].params.force, 'True', 'forced');
  eq(JSON.parse(unlocks[0].params.locks).map(l => l.id), [id], 'the identifier unchanged');
  // The server's sessions and locks, as plain objects with their keys in order.
  const users = Environment.loggedUsers;
  eq(users.map(u => Object.keys(u).join()),
     ['sid,id,name,label,computer,ipAddress,lastLoginAt,lastRequestAt,bytesSent,bytesReceived']);
  const u = users[0];
  eq(Number(u.sid), 2 ** 40 + 1, 'a 64-bit sid');
  eq([u.id, u.name, u.label, u.computer, u.ipAddress, u.bytesSent, u.bytesReceived],
     ['0000000000000000000000000000D001', 'demo', 'Demo administrator', 'pc-1', '127.0.0.1', 1000, 2000]);
  eq(u.lastLoginAt instanceof Date && u.lastLoginAt.getHours() === 8 && u.lastLoginAt.getMinutes() === 30,
     true, `lastLoginAt ${u.lastLoginAt}`);
  const locks = Environment.lockedRecords;
  eq(locks.map(l => Object.keys(l).join()),
     new Array(2).fill('dataclass,id,lockUser,lockComputer,lockIP,lockTime,unlock'));
  eq(locks.map(l => [l.dataclass, l.id, l.lockUser, l.lockComputer, l.lockIP]),
     // (The session reads its users on the first look-up: a known user gets its label.)
     [['SYS$APP', '00000000000000000000000000100000', 'demo (Demo administrator)', 'pc-2', '127.0.0.2'],
      ['Notes', id, 'stranger', 'pc-2', '127.0.0.2']], 'an unknown user stays as given');
  eq(locks[0].lockTime.includes('2024') && locks[0].lockTime.includes('12:00'), true, locks[0].lockTime);
  locks[1].unlock();
  const again = JSON.parse(__testRequests('/record/unlock'));
  eq(JSON.parse(again[1].params.locks).map(l => l.id), [id], 'unlock sends its identifier unchanged');

  throwsMsg(() => new Environment(),
            'Cannot create "Environment" object on its own. Environment has only static members.');
  return 'done';
})();
