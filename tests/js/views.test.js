// Views without a graphical host: the constructors' refusals, parent and margins, the geometry
// that reports the missing host, showModal that stays pending, callAsync and the design
// properties.
(async () => {
  class Tool extends App { constructor() { super(); } }
  const app = new Tool();
  class Page extends __TopmostView { constructor(a) { super('Page', a); } }
  class Edit extends __View { constructor(parent, lib) { super(lib || '', 'Edit', parent); } }

  throwsMsg(() => new Page(5),
    'Page (TopmostView) object cannot be created without application as parameter. If you have created a custom Page or View, please check if your constructor is correct like: constructor( app ) { super(app); ... }!',
    'a page without application');
  eq(app.views, [], 'no top-most views yet');
  const page = new Page(app);
  throwsMsg(() => new Page(page),
    'Page (TopmostView) object cannot be created without application as parameter. If you have created a custom Page or View, please check if your constructor is correct like: constructor( app ) { super(app); ... }!',
    'a page given a view');
  throwsMsg(() => new Edit({}),
    'Edit (View) object cannot be created without application or parent view as parameter. If you have created a custom Page or View, please check if your constructor is correct like: constructor( parent ) { super(parent); ... }!',
    'a view without application or parent');
  const edit = new Edit(page);
  // The application's views are its top-most views only, in the order they were made.
  const second = new Page(app);
  const views = app.views;
  eq([views.length, views[0] === page, views[1] === second], [2, true, true], 'the pages');
  eq(views[0] instanceof __TopmostView, true, 'a top-most view');
  eq(app.views === views, false, 'a new array on every read');
  eq(edit.app, app, 'the parent\'s application');
  eq(page.parent, app, 'a page\'s parent is its application');
  eq(edit.parent, page, 'a view\'s parent');
  eq(page.children.length, 1, 'one child');
  throwsMsg(() => { edit.parent = 5; }, 'View.parent property can only accept View object!', 'parent refusal');
  eq(edit.hwnd, -1, 'no window');
  eq(edit.disposed, true, 'no host control');
  eq(page.visible, false, 'pages start hidden');
  eq(page.show('OK'), true, 'shown without a host');
  eq(page.visible, true, 'and visible');

  // A relative library path is taken from the running script's folder.
  const lib = new Edit(page, 'lib/control.so');
  eq(lib !== undefined, true, 'made with a relative library');

  // Margins: an object sets only the sides it names, a number all four.
  edit.margins = { left: 4 };
  eq([edit.margins.left, edit.margins.top], [4, 0], 'only the left side');
  edit.margins = 7;
  eq([edit.margins.left, edit.margins.top, edit.margins.right, edit.margins.bottom], [7, 7, 7, 7], 'all four');
  edit.margins = new Margins(1, 2, 3, 4);
  eq([edit.margins.left, edit.margins.bottom], [1, 4], 'a Margins object');

  // Geometry without a host reports the missing view events and stores what it was given.
  __testClearEntries();
  edit.left = '50%';
  eq(edit.left, '50%', 'stored');
  eq(edit.width == null, true, 'nothing stored');
  eq(edit.bounds, { left: 0, top: 0, width: 0, height: 0 }, 'an empty rectangle');
  const reports = JSON.parse(__testEntries()).filter(e => e.text === 'View events are not set!');
  eq(reports.length, 2, 'left and bounds reported');
  eq(reports[0].level, 2, 'as an error');

  // showModal answers its promise first and shows the view on a later turn of the main loop;
  // without a host the promise stays pending and says so once.
  page.hide();
  __testClearEntries();
  let settled = false;
  let why = '';
  page.showModal('OK').then(() => { settled = true; }, e => { why = e.message; });
  eq(page.visible, false, 'not shown before the queued call runs');
  eq(JSON.parse(__testEntries()).length, 0, 'nothing said before the queued call runs');
  await until(() => page.visible);
  eq([why, page.visible], ['', true], 'shown by the queued call');
  eq(settled, false, 'pending without a host');
  const warned = JSON.parse(__testEntries()).filter(
    e => e.text === 'showModal() has no host to show the view; its promise stays pending.');
  eq(warned.length, 1, 'one warning');
  eq(warned[0].level, 1, 'at warning level');

  // A view closed before its queued showing came is never shown; without a host its promise
  // stays pending. A page queued behind it tells when the queued calls have run.
  const closing = new Page(app);
  let closedSettled = false;
  closing.showModal('OK').then(() => { closedSettled = true; }, () => { closedSettled = true; });
  closing.close('done');
  const behind = new Page(app);
  behind.showModal('OK');
  await until(() => behind.visible);
  eq(behind.visible, true, 'the page behind was shown');
  eq([closing.visible, closedSettled], [false, false], 'the closed page is not shown, its promise pending');

  eq(await edit.callAsync('focus', 1), undefined, 'callAsync without a host');
  eq(edit.call('focus'), undefined, 'call without a host');
  eq(edit.__designProperties(), [], 'no design properties');

  // A click no view handles reaches the application; a view's own handler answering true ends it.
  let appClicks = 0;
  app.click(() => { appClicks++; return true; });
  edit.click();
  await until(() => appClicks !== 0);
  eq(appClicks, 1, 'bubbled to the application');
  let pageClicks = 0;
  page.click(() => { pageClicks++; return true; });
  edit.click();
  await until(() => pageClicks !== 0);
  eq([pageClicks, appClicks], [1, 1], 'the page handled it');

  // Close answers and handlers.
  let asked = 0;
  page.close(function () { asked++; return false; });
  page.close('result');
  await until(() => asked !== 0);
  eq(asked, 1, 'the close handler was asked');
})()
