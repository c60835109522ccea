// OS: programs start without a shell, each script argument one argv element; documents go to
// xdg-open; desktop launchers; halt logs the transport session out after the script call.
(async () => {
  const P = __path;
  const dir = P.join(P.tmpdir, 'os-test-' + Date.now());
  const f = (...parts) => P.join(dir, ...parts);
  const waitFor = async (file, label) => {
    await until(() => __file.exists(file));
    eq(__file.exists(file), true, label);
  };

  // exec: exactly these five arguments arrive; nothing of them reaches a shell.
  const writer = __testGetEnv('QZ_ARGV_WRITER');
  eq(writer !== '', true, 'the argv writer is built');
  __file.write(f('victim'), 'stays');
  __testSetEnv('QZ_ARGV_OUT', f('argv.json'));
  const args = ['one', `a; rm -f ${f('victim')}`, `$(touch ${f('pwned')})`, 'two words', ''];
  eq(OS.exec(writer, ...args), undefined, 'exec answers nothing');
  await waitFor(f('argv.json'), 'the program ran');
  eq(JSON.parse(__file.readText(f('argv.json'))), args, 'each argument is one argv element');
  eq(__file.exists(f('victim')), true, '"victim" stays');
  eq(__file.exists(f('pwned')), false, '"pwned" is not created');

  // The same through PATH, asynchronously.
  __testSetEnv('QZ_ARGV_OUT', f('argv2.json'));
  __testSetEnv('PATH', P.dir(writer) + ':' + __testGetEnv('PATH'));
  await OS.execAsync(P.fileName(writer), 'x y', '*');
  await waitFor(f('argv2.json'), 'execAsync ran the program found on PATH');
  eq(JSON.parse(__file.readText(f('argv2.json'))), ['x y', '*']);

  // A document goes to xdg-open as its one argument (a stub first on PATH).
  __file.write(f('bin', 'xdg-open'), `#!/bin/sh\nprintf '%s|' "$#" "$@" > "${f('opened.txt')}.part" && mv "${f('opened.txt')}.part" "${f('opened.txt')}"\n`);
  __testRun('chmod', '+x', f('bin', 'xdg-open'));
  __testSetEnv('PATH', f('bin') + ':' + __testGetEnv('PATH'));
  __file.write(f('doc with space.txt'), 'a document');
  OS.exec(f('doc with space.txt'), 'ignored');
  await waitFor(f('opened.txt'), 'xdg-open was started');
  eq(__file.readText(f('opened.txt')), `1|${f('doc with space.txt')}|`, 'the document is its one argument');
  // A program that cannot start is no error of the script.
  eq(OS.exec(f('no-such-program')), undefined);

  // createShortcut: "Tool" and "Tool.exe" both give Tool.desktop, which validates.
  const target = f('tools', 'my tool');
  __file.write(target, '#!/bin/sh\n');
  __testRun('chmod', '+x', target);
  eq(OS.createShortcut(f('links'), 'Tool', target, '--flag "quoted arg"'), false, 'a missing folder answers false');
  __file.write(f('links', '.keep'), '');
  eq(OS.createShortcut(f('links'), 'Tool', target, '--flag'), true);
  const entry = __file.readText(f('links', 'Tool.desktop'));
  eq(entry, `[Desktop Entry]\nType=Application\nName=Tool\nExec="${target}" --flag\nPath=${f('tools')}\n`);
  eq(__testRun('desktop-file-validate', f('links', 'Tool.desktop')), 0, 'desktop-file-validate accepts it');
  __file.delete(f('links', 'Tool.desktop'));
  eq(OS.createShortcut(f('links'), 'Tool.exe', target, ''), true);
  eq(__file.exists(f('links', 'Tool.desktop')), true, 'Tool.exe gives Tool.desktop');
  eq(__testRun('desktop-file-validate', f('links', 'Tool.desktop')), 0);
  __testSetEnv('XDG_DESKTOP_DIR', f('desktop'));
  __file.write(f('desktop', '.keep'), '');
  eq(OS.createShortcut('', 'Tool', target, ''), true);
  eq(__file.exists(f('desktop', 'Tool.desktop')), true, 'an empty location is the desktop');
  throwsMsg(() => new OS(), 'Cannot create "os" object on its own. os has only static members.');

  // halt: the log-out is queued behind the script call, so a request sent after halt in the
  // same call comes first; the context lives on.
  const before = JSON.parse(__testRequests('/logout')).length;
  OS.halt();
  sendMessage('after halt', 'demo', '');
  eq(JSON.parse(__testRequests('/logout')).length, before, 'nothing logged out yet');
  // The queue runs once this call returns; a loaded machine may take a while to get there.
  const logouts = () => JSON.parse(__testRequests('/logout')).length;
  await until(() => logouts() !== before);
  eq(logouts(), before + 1, 'logged out afterwards');
  eq(JSON.parse(__testRequests('/message')).length >= 1, true, 'the message went first');
  eq(1 + 1, 2, 'the context lives on');
  return 'done';
})();
