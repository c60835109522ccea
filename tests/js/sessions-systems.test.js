// Modules the main session fetched while a session on another system held the process-wide
// cache root stay under that root: they import on after that session logged out and a later
// login moved the root again.
(async () => {
  const system = JSON.parse(__testRequests('/login'))[0].params.serverHost;
  const other = __testOtherSystem('Elsewhere');
  const mainRoot = Quorvane.rootDir;

  let second = new Session(other, 'sam', 'sam');
  eq(second.isValid, true, 'logged in to the other system');
  const otherRoot = Quorvane.rootDir;
  eq(otherRoot.includes('/Elsewhere/'), true, `the root is the other system's: ${otherRoot}`);
  const fetched = {};
  eq(Quorvane.downloadModule('Demo.Modular', mainRoot + '/t.js', fetched), true, 'fetched');
  eq(fetched.__path.startsWith(otherRoot + '/'), true, `under the other root: ${fetched.__path}`);

  // The last reference gone, collection ends the other session, which logs out.
  second = null;
  const logouts = () => JSON.parse(__testRequests('/logout', 'Elsewhere')).length;
  await until(() => logouts() !== 0, gc);
  eq(logouts(), 1, 'the other session logged out');
  const third = new Session(system, 'sam', 'sam');
  eq(third.isValid, true, 'a later login');
  eq(Quorvane.rootDir !== otherRoot && Quorvane.rootDir !== mainRoot, true,
     `it moved the root again: ${Quorvane.rootDir}`);

  // A module under the other root names its file as the referrer of what it imports.
  const resolved = {};
  eq(Quorvane.downloadModule('Demo.Greeting', fetched.__path, resolved), true,
     'resolved from a module under the other root');
  eq(resolved.__name, 'Demo.Greeting', 'the application');
  const modular = await import(fetched.__path);
  eq(typeof modular.Modular, 'function', 'its own imports resolve');
  // Other folders stay outside.
  throwsMsg(() => Quorvane.downloadModule('Demo.Greeting', otherRoot + 'Evil/t.js', {}),
            'Cannot import Demo.Greeting. Refferer is outside of the system bounds.',
            'a folder beside the other root');
  return 'done';
})();
