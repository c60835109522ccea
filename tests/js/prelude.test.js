// The prelude over the demo: the system classes' modules imported and their classes made
// globals, the converter and signer classes derived from App, the container application imported
// from the server, the aliases and the generators, all without a warning or an error.
(async () => {
  eq(JSON.parse(__testEntries()).filter(e => e.level > 0), [], 'no warning or error from the prelude');
  for (const name of ['App', 'Apps', 'Class', 'Classs', 'Grantee', 'Grantees', 'Localization', 'LogDefault', 'Container'])
    eq(typeof globalThis[name], 'function', `${name} is a global`);
  eq(Object.getPrototypeOf(App) === __App, true, 'App derives from the prelude\'s __App');
  eq(Object.getPrototypeOf(Converter) === App && Object.getPrototypeOf(Signer) === App, true, 'converter and signer');
  eq(Object.getPrototypeOf(Container) === App, true, 'the container is an application class');
  eq(qu === Quorvane, true, 'qu');
  eq(typeof generators, 'object', 'generators');

  // Imported again, by either scheme: the same class, and nothing asked of the server.
  const before = __testRequests('/record/read');
  eq((await import('app:System.Container')).Container === Container, true, 'app: again');
  eq((await import('quorvane:System.Container')).Container === Container, true, 'quorvane:');
  eq((await import('class:App')).App === App, true, 'class: again');
  eq(__testRequests('/record/read'), before, 'no request for a repeat');
  await rejectsMsg(import('class:Missing'), 'Cannot import Missing. Data class Missing does not exist in the system');
})()
