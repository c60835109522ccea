// The application script classes: App against a subclass (record or instance), event handlers
// stored and fired, close with and without a close handler, the application list's index range
// and the argument table's names in any letter case.
(async () => {
  // "App" itself makes a record with its default values; a subclass makes an instance.
  const record = new App();
  eq(record instanceof __app, true, 'an App is an __app');
  class Tool extends App {
    constructor(args) { super(); this.args = args; }
    run() { return 'ran'; }
  }
  const tool = new Tool({ a: 1 });
  eq(tool.className, '', 'an instance without a name has no class part');
  // The record gets its default values (a new identifier among them); the instance does not.
  eq(/^[0-9A-F]{32}$/.test(record.id), true, `a record's new identifier: ${record.id}`);
  eq(tool.id, '', 'an instance has no identifier of its own');
  eq(tool.args.a, 1, 'the subclass keeps its arguments');
  eq(record.views.length, 0, 'no top-most views');
  eq(record.path.endsWith('/Apps/'), true, `a record without a name has no folder: ${record.path}`);
  eq(record.base, undefined, 'no base');
  eq(__app.__instances instanceof __record_array, true, 'the running instances, a new record array');
  // Made by a script, record or instance, it keeps its handlers.
  const f = () => 1;
  tool.activate(f);
  eq(tool.activate(() => 2), f, 'an instance stores its handlers');

  // Firing click without a handler does nothing; setting one answers the previous handler.
  eq(tool.click(), undefined, 'click without handler');
  let clicks = 0;
  const first = () => { clicks++; return true; };
  eq(tool.click(first), undefined, 'the first handler replaces none');
  eq(tool.click(() => false), first, 'the previous handler comes back');
  tool.click(first);
  eq(tool.click(), undefined, 'firing answers undefined');
  await until(() => clicks !== 0);
  eq(clicks, 1, 'the handler ran once');
  // dblClick and doubleClick are one event.
  const dbl = () => 1;
  tool.dblClick(dbl);
  eq(tool.doubleClick(() => 2), dbl, 'dblClick and doubleClick share their handler');

  // event(name, null) removes the entry and answers the function stored before.
  const custom = () => 'custom';
  eq(tool.event('refresh', custom), undefined, 'nothing stored before');
  eq(tool.event('refresh', null), custom, 'removed, the previous handler answered');
  eq(tool.event('refresh', custom), undefined, 'gone after the removal');

  // contextMenu without a function removes the handler instead of firing it.
  const menu = () => [];
  tool.contextMenu(menu);
  eq(tool.contextMenu(), menu, 'removed and answered');
  eq(tool.contextMenu(menu), undefined, 'nothing left to answer');

  // close: a handler answering false keeps the instance open; without one it closes.
  const closing = new Tool({});
  closing.close(() => false);
  eq(await closing.close(), false, 'the handler kept it open');
  closing.close(() => undefined);
  eq(await closing.close(), true, 'closed when the handler answers nothing');
  const plain = new Tool({});
  eq(await plain.close(), true, 'no handler: closed');

  // The application list: indexes outside 0 .. length - 1 give undefined.
  const apps = new Apps();
  await apps.openAsync?.();
  eq(apps[-1], undefined, 'index -1');
  eq(apps[apps.length], undefined, 'index length');

  // An application's children are the applications the server answers for the condition
  // PARENT = its identifier.
  const names = list => [...Array(list.length).keys()].map(i => list[i].name);
  const stored = App.select();
  for (const [name, children] of [['Demo.Modular', ['demo.module']], ['Demo.Greeting', []]]) {
    const parent = stored.find(a => a.name === name);
    eq(names(parent.children), children, `the children of ${name}`);
  }
  const reads = JSON.parse(__testRequests('/record/read')).filter(r => r.params.CLS === 'SYS$APP');
  eq(reads.some(r => (r.params.condition || '').includes('D0C00000000000000000000000000013')), true,
     'the condition names the parent');

  // Arguments in other letter case; enumeration lists the stored names.
  const args = new AppArguments();
  args.User = 'bob';
  args.user = 'alice';
  eq(args.USER, 'bob', 'the first value wins, found in any case');
  eq(Object.keys(args), ['User'], 'the stored names');
  eq(args.missing, undefined, 'absent');
})()
