// A second session's login moves the process-wide cache root; the main session's imports of
// applications and modules go on from the folders of its own login, while the second session is
// logged in and after it logged out.
(async () => {
  const system = JSON.parse(__testRequests('/login'))[0].params.serverHost;
  const logouts = () => JSON.parse(__testRequests('/logout')).length;
  const exported = async specifier => Object.keys(await import(specifier)).sort().join();
  const rootBefore = Quorvane.rootDir;

  eq(await exported('quorvane:Demo.Greeting'), 'Greeting', 'before a second session');

  let second = new Session(system, 'sam', 'sam');
  eq(second.isValid, true, 'the second session logged in');
  eq(Quorvane.rootDir !== rootBefore, true, 'its login moved the root');
  const steps = [
    // specifier, its exports, when
    ['quorvane:Demo.Report', 'Report', 'while the second session is logged in'],
    ['module:demo.module/index.mjs', 'label', 'a module while the second session is logged in'],
  ];
  for (const [specifier, names, when] of steps) eq(await exported(specifier), names, `${specifier} ${when}`);

  // The last reference gone, collection ends the second session, which logs out.
  second = null;
  await until(() => logouts() !== 0, gc);
  eq(logouts(), 1, 'the second session logged out');
  eq(await exported('app:Demo.Greeting/index.mjs'), 'Greeting', 'after the second session logged out');
  const again = new Session(system, 'sam', 'sam');
  eq(again.isValid, true, 'another second session');
  eq(await exported('module:demo.module/helpers/format.mjs'), 'pad', 'with another second session');
  return 'done';
})();
