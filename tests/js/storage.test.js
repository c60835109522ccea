// Local and session storage without a graphical host: the stores exist, and every member fails
// with its class's assertion on first use.
(async () => {
  eq(localStorage instanceof LocalStorage, true, 'the prelude made localStorage');
  eq(sessionStorage instanceof SessionStorage, true, 'the prelude made sessionStorage');
  const local = "Cannot create new LocalStorage()! Session's ui manager is not initialized.";
  const session = "Cannot create new SessionStorage()! Session's ui manager is not initialized.";
  const starts = (fn, text, label) => {
    try { fn(); } catch (e) { eq(e.message.startsWith(text), true, `${label}: ${e.message}`); return; }
    throw new Error(`${label}: nothing thrown`);
  };
  starts(() => localStorage.getItem('k'), local, 'getItem');
  starts(() => localStorage.setItem('k', 1), local, 'setItem');
  starts(() => localStorage.removeItem('k'), local, 'removeItem');
  starts(() => localStorage.clear(), local, 'clear');
  starts(() => sessionStorage.setItem('k', 1), session, 'session setItem');
  starts(() => new SessionStorage('named').getItem('k'), session, 'a named store');
  starts(() => localStorage.someKey, local, 'a named read');
  // The assertions name their source and line, never a folder of the machine that built the
  // program.
  throwsMsg(() => localStorage.getItem('k'), `${local} (Client\\v8.wrappers.classes, line 849)`, 'local source');
  throwsMsg(() => sessionStorage.getItem('k'), `${session} (Client\\v8.wrappers.classes, line 868)`, 'session source');
})()
