// The prelude over the demo's system classes: their modules imported and their classes made
// globals, the converter and signer classes derived from App, the aliases and the generators.
// The container application needs its files from the server (document files): until they are
// served, its import is the prelude's only failure.
(async () => {
  for (const name of ['App', 'Apps', 'Class', 'Classs', 'Grantee', 'Grantees', 'Localization', 'LogDefault'])
    eq(typeof globalThis[name], 'function', `${name} is a global`);
  eq(Object.getPrototypeOf(App) === __App, true, 'App derives from the prelude\'s __App');
  eq(Object.getPrototypeOf(Converter) === App && Object.getPrototypeOf(Signer) === App, true, 'converter and signer');
  eq(qu === Quorvane, true, 'qu');
  eq(typeof generators, 'object', 'generators');
  const again = await import('class:App');
  eq(again.App === App, true, 'a second import gives the same module');
  await rejectsMsg(import('class:Missing'), 'Cannot import Missing. Data class Missing does not exist in the system');
  const failures = JSON.parse(__testEntries()).filter(e => e.level > 0 && !e.text.includes('System.Container') && !e.text.includes("protocol 'app:'"));
  eq(failures, [], 'no other warning or error from the prelude');
})()
