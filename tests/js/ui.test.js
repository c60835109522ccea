// The UI classes without a graphical host: refusals of new, the fixed answers of the dialogs,
// the navigation tree's searches and node members, and the value classes Margins, Font and
// FontStyle.
(async () => {
  const refusals = [
    [() => new UI(), 'Cannot create ui object. ui is a static class.'],
    [() => new UISession(), 'Cannot create UISession object. Use ui.sessions instead.'],
    [() => new UINavigation(), 'Cannot create UINavigation object. Use ui.navigation instead.'],
    [() => new UINavigationNode(), 'Cannot create UINavigationNode object. Use ui.navigation.node instead.'],
    [() => new UINavigationNodes(), 'Cannot create UINavigationNodes object. Use ui.navigation.node.nodes instead.'],
    [() => new UIToolbar(), 'Cannot create UIToolbar on its own. Use ui.Toolbar instead.'],
    [() => new UIMainMenu(), 'Cannot create UIMainMenu on its own. Use ui.mainMenu instead.'],
    [() => new UIMessages(), 'Cannot create UIMessages on its own. Use ui.messages instead.'],
    [() => new UIStatus(), 'Cannot create UIStatus on its own. Use ui.status instead.'],
  ];
  for (const [fn, message] of refusals) throwsMsg(fn, message, message);

  // No host: fixed answers.
  eq(UI.hwnd, -1, 'hwnd');
  eq(UI.confirm('Sure?'), false, 'confirm');
  eq(UI.prompt('Name', 'Bob'), undefined, 'prompt');
  eq(UI.browse(), undefined, 'browse without options');
  eq(UI.browse({ multiSelect: true, title: 'Open' }), undefined, 'browse with options');
  eq(UI.sessions, undefined, 'sessions');
  eq(UI.cursor, 0, 'cursor');
  UI.cursor = 3;
  eq(UI.cursor, 0, 'the cursor is the host\'s');
  eq(UI.localStorage instanceof LocalStorage, true, 'a local store object');
  eq(UI.localStorage === UI.localStorage, false, 'a new one on every read');
  eq(UI.sessionStorage instanceof SessionStorage, true, 'a session store object');
  // The icon catalogue: the session's Icon records (the test server keeps its stored order).
  const icons = UI.icons;
  eq(icons instanceof Icons, true, 'the catalogue is an Icons list');
  eq(UI.icons === icons, true, 'one catalogue per session');
  eq([...icons].map(i => [i instanceof Icon, i.name, i.ext]).sort(), [[true, 'Archive', 'png'], [true, 'file.js', 'png'], [true, 'notebook', 'png']],
     'the stored icons');
  UI.alert('hello');
  UI.lock();
  UI.unlock();
  eq(UI.navigation === UI.navigation, true, 'one tree');
  eq(UI.toolbar.visible, true, 'toolbar shown');
  UI.toolbar.hide();
  eq(UI.toolbar.visible, false, 'toolbar hidden');
  UI.status.text('ready');
  eq(UI.status.visible, true, 'status stays shown');

  // The tree: the root is the application without PARENT; nodes by text.
  const nav = UI.navigation;
  const root = nav.root;
  eq(root instanceof UINavigationNode, true, 'the root node');
  eq(typeof root.app.name, 'string', 'the root shows an application');
  const rootName = root.app.name;
  const docs = root.nodes.add('Docs');
  const more = docs.nodes.add('More');
  eq(root.nodes.length, 1, 'one child');
  eq(root.nodes[0].text, 'Docs', 'by index');
  // A node's file is a DocumentFile, the very object given, until it is taken away.
  eq(more.file, undefined, 'no file');
  const stored = __testApplicationFiles('D0C00000000000000000000000000001');
  more.file = stored[0];
  eq([more.file instanceof DocumentFile, more.file === stored[0], more.text],
     [true, true, stored[0].shortName], 'a stored document file names the node');
  // A node that shows a file takes the file's icon: "file" and the extension, else none here.
  const byName = name => [...Array(stored.length).keys()].map(i => stored[i]).find(f => f.name === name);
  for (const [name, icon] of [['main.js', 'file.js'], ['lib', '']]) {
    more.file = byName(name);
    eq([more.text, more.icon], [name, icon], `the icon of ${name}`);
  }
  more.file = new DocumentFile();
  eq([more.file instanceof DocumentFile, more.file.isNew], [true, true], 'a new file');
  more.file = undefined;
  eq(more.file, undefined, 'taken away');
  more.text = 'More';
  eq(root.nodes[5], undefined, 'outside the list');
  eq(root.nodes[-1], undefined, 'below the list');
  eq(more.parent.text, 'Docs', 'parent');
  eq(docs.icon, '', 'no icon');
  throwsMsg(() => { docs.icon = 5; },
    'NavigationNode.Icon property accepts either icon name or Icon object. Icon object is obtained via "await Icon.where().selectAsync()" query, or created using "new Icon()".',
    'icon refusal');
  docs.icon = 'NOTEBOOK';
  eq(docs.icon, 'notebook', 'a catalogue icon by name, in any letter case');
  docs.icon = 'no such icon';
  eq(docs.icon, '', 'an unknown icon name sets none');

  // Searches by name, class, application object and comparer.
  eq(nav.find(rootName), root, 'by name');
  eq(nav.find('no.such.App'), undefined, 'no such name');
  eq(nav.findAll('no.such.App').length, 0, 'findAll of no such name');
  eq(nav.findAll(root.app).length, nav.findAll(rootName).length, 'by application object');
  eq(nav.find(n => n.text === 'More'), more, 'by comparer');
  eq(nav.findAll(n => n.text.length > 0).length >= 3, true, 'findAll by comparer');
  // A search ends at its first match: the comparer is asked about no node after it.
  for (const [label, start] of [['the tree', nav], ['a node', root]]) {
    const asked = [];
    const found = start.find(n => { asked.push(n.text); return n.text === 'Docs'; });
    eq([found === docs, asked[asked.length - 1]], [true, 'Docs'], `${label}: ${asked.join()}`);
    const all = [];
    start.findAll(n => { all.push(n.text); return n.text === 'Docs'; });
    eq(all.length > asked.length, true, `${label}: findAll asks about every node`);
  }
  const className = rootName.split('.').pop();
  class Named { static __desc = { __name: rootName }; }
  eq(nav.find(Named), root, 'by class descriptor');
  throwsMsg(() => nav.find(42),
    'ui.navigation.find( appOrClassOrComparer ) called with incorect parameter. "appOrClassOrComparer" must be text, application class, application object or comparer function.',
    'find of a number');
  const Anonymous = (() => class {})();
  throwsMsg(() => nav.find(Anonymous),
    'ui.navigation.find( appOrClassOrComparer ) called with incorect parameter. "appNameOrClassOrComparer" must be text, application class, application object or comparer function.',
    'find of a class without a name');
  eq(more.isChildOf(rootName), true, 'isChildOf by name');
  eq(more.isChildOf(root.app), true, 'isChildOf by application');
  eq(docs.isChildOf('Docs'), false, 'a node is no child of itself');
  throwsMsg(() => more.isChildOf(1),
    'node.isChildOf( appNameOrClass ) called with incorect parameter. "appNameOrClass" must be text, application class or application object.',
    'isChildOf of a number');
  throwsMsg(() => root.nodes.add(5),
    'Nodes.add(nameOrAppOrFile) can be called only with app/file object or text.', 'add of a number');

  // Handlers: undefined fires, a function installs, null removes.
  let clicks = 0;
  const onClick = function () { clicks++; return this.text; };
  eq(docs.click(onClick), undefined, 'no handler before');
  eq(docs.click(), undefined, 'firing without an argument answers undefined');
  eq(clicks, 1, 'fired once');
  eq(docs.click(null), onClick, 'null removes and answers the previous');
  docs.click();
  eq(clicks, 1, 'removed');
  more.remove();
  eq(docs.nodes.length, 0, 'removed from its list');
  root.nodes.clear();
  eq(root.nodes.length, 0, 'cleared');

  // Value classes.
  const m = new Margins();
  eq([m.left, m.top, m.right, m.bottom], [0, 0, 0, 0], 'margins default to 0');
  const m2 = new Margins(null, 5);
  eq([m2.left, m2.top], [0, 5], 'null is 0');
  const f = new Font();
  eq([f.name, f.size], ['Tahoma', 10], 'font defaults');
  const f2 = new Font('Arial', 12, 'red');
  eq([f2.name, f2.size, f2.color], ['Arial', 12, undefined], 'the colour is not kept');
  const s = new FontStyle(true, false, false, true);
  eq([s.bold, s.italic, s.underline, s.strikethrough, s.strikeout], [true, false, false, true, undefined],
    'strikeout is reached as strikethrough');

  // Design properties: one DesignProperty per member, with the object's values and defaults.
  const described = (props) => props.map(p => [p instanceof DesignProperty, p.name, p.label, p.type, p.value, p.defaultValue]);
  const margins = new Margins(1, '2px', 3, '4%');
  eq(described(margins.__designProperties()), [
    [true, 'left', 'left', DesignPropertyValueType.String, 1, 0],
    [true, 'top', 'top', DesignPropertyValueType.String, '2px', 0],
    [true, 'right', 'right', DesignPropertyValueType.String, 3, 0],
    [true, 'bottom', 'bottom', DesignPropertyValueType.String, '4%', 0],
  ], 'margins design properties');
  const style = new FontStyle(false, true, false, true);
  eq(described(style.__designProperties()), [
    [true, 'bold', 'bold', DesignPropertyValueType.Boolean, false, false],
    [true, 'italic', 'italic', DesignPropertyValueType.Boolean, true, false],
    [true, 'underline', 'underline', DesignPropertyValueType.Boolean, false, false],
    [true, 'strikethrough', 'strikethrough', DesignPropertyValueType.Boolean, true, false],
  ], 'font style design properties');
  const font = new Font('Courier', 14, undefined, style);
  const fontProps = font.__designProperties();
  eq(described(fontProps).map(d => d.slice(0, 4)), [
    [true, 'name', 'name', DesignPropertyValueType.String],
    [true, 'size', 'size', DesignPropertyValueType.Integer],
    [true, 'style', 'style', DesignPropertyValueType.Object],
  ], 'font design properties');
  eq([fontProps[0].value, fontProps[0].defaultValue, fontProps[1].value, fontProps[1].defaultValue],
     ['Courier', 'Tahoma', 14, 10], 'font values and defaults');
  eq(fontProps[2].value === font.style, true, 'the style property holds the font\'s style');
  eq(fontProps[2].value.italic, true, 'the style object is the one given');

  // The name offers the session's fonts, the parent's font first.
  const fonts = JSON.parse(__testAvailableFonts());
  eq(fonts.includes('Tahoma'), true, 'the default font is offered');
  const choices = fontProps[0].values;
  eq(choices instanceof AttributeValues, true, 'the name choices are AttributeValues');
  eq([...choices].map(v => [v instanceof AttributeValue, v.value, v.label]),
     [[true, '', 'Default(Parent Font)'], ...fonts.map(n => [true, n, n])], 'the name choices');
  eq([fontProps[1].values, fontProps[2].values], [undefined, undefined], 'size and style offer none');
  // Each call has its own list: changing one leaves the next call's whole.
  choices.clear();
  eq(new Font().__designProperties()[0].values.length, fonts.length + 1, 'a fresh list per call');
})()
