// The script class Command: built from an object or taken as it is, its read-only properties,
// a label function asked at every read, and the refusals.
(async () => {
  let reads = 0;
  const c = new Command({ label: () => 'Open ' + (++reads), group: 'file', shortcut: 'Ctrl+O',
                          icon: 'no such icon', command() {}, visible: false, checked: true });
  eq(c.label, 'Open 2', 'asked once when made and again now');
  eq(c.label, 'Open 3', 'and at every read');
  eq([c.group, c.shortcut, c.icon], ['file', 'Ctrl+O', ''], 'texts; no icon of that name');
  eq([c.visible, c.enabled, c.checked], [false, true, true], 'states');
  c.label = 'changed';
  c.visible = true;
  eq(c.visible, false, 'assignments change nothing');
  eq(new Command(c).shortcut, 'Ctrl+O', 'a Command is taken as it is');
  eq(new Command({ label: '' }).label, '', 'a separator needs no action');
  eq(new Command({ label: 'Sub', commands: [{ label: 'a', command() {} }] }).label, 'Sub',
    'a submenu needs no action');
  throwsMsg(() => new Command({ label: 'x' }), 'Command.command property must be a function!',
    'a labelled command without action');
  throwsMsg(() => new Command({ label: 'x', commands: () => [] }),
    'Command.commands property cannot be a function!', 'commands as a function');
  throwsMsg(() => new Command({ label: 'x', commands: {} }),
    'commans handler must return array of { Label: <text>, Icon: <icon>, Command: <function> } objects.',
    'commands not an array');
  throwsMsg(() => new Command(3),
    'Command object can only be created from a Command or a command object.', 'a number');
  const visible = new Command({ label: 'v', command() {}, visible: () => reads > 0 });
  eq(visible.visible, true, 'a visible function decides');
})()
