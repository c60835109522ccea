// The document-file script classes on files and lists that belong to no document yet: names,
// icons, extensions, the add variants, flags, indexed access and the ignored constructor
// argument; then the files of a stored document.
const standalone = (async () => {
  const made = new DocumentFile('/etc/hostname');
  eq(made.name, '', 'the constructor argument is ignored');
  eq(DocumentFile.folderSeparator, '/', 'folderSeparator');

  const files = new DocumentFiles();
  eq(files.length, 0, 'a new list is empty');

  // add: a name, a relative path, a missing absolute path, an existing absolute path.
  const named = files.add('Report.PDF');
  eq(named.name, 'Report.PDF', 'a name');
  eq(named.ext, '.pdf', 'ext in lower case');
  eq(named.icon, 'file.pdf', 'icon of a file');
  eq(named.size, 0, 'an empty entry');
  const relative = files.add('sub/notes.txt');
  eq(relative.name, 'sub/notes.txt', 'a relative path names the entry whole');
  // A missing absolute path would name the entry by a rooted path, which no file may have.
  throwsMsg(() => files.add('/no/such/file.txt'), 'Invalid document file name "/no/such/file.txt"!',
            'a missing absolute path');
  const existing = files.add('/etc/passwd');
  eq(existing.name, 'passwd', 'an existing absolute path gives its file name');
  const plain = files.add('README');
  eq(plain.icon, 'file', 'icon of a file without extension');
  eq(plain.ext, '', 'no extension');
  throwsMsg(() => files.add(42),
            'Invalid parameter! DocumentFiles.Add(fileOrFilePath) method accepts only file path or other file object as parameter.',
            'a number');
  throwsMsg(() => files.add({}),
            'Invalid parameter! DocumentFiles.Add(fileOrFilePath) method accepts only file path or other file object as parameter.',
            'a plain object');

  // Indexed access and its bounds.
  eq(files[0].name, 'Report.PDF', 'index 0');
  eq(files[files.length], undefined, 'an index past the end');
  eq(files[-1], undefined, 'a negative index');

  // Names: writing renames.
  named.name = 'Summary.Txt';
  eq(named.name, 'Summary.Txt', 'renamed');
  eq(named.shortNameWithoutExtension, 'Summary', 'short name without extension');
  named.ext = '.md';
  eq(named.name, 'Summary.md', 'ext renames');

  // Flags: folders refuse compression.
  named.isCompressed = true;
  eq(named.isCompressed, true, 'compressed');
  named.isCompressed = false;
  eq(named.isCompressed, false, 'not compressed');
  eq(named.isLatestVersion, true, 'a file of no version is of the latest version');
  eq(named.container, undefined, 'a file of no list and no document has no container');
  eq(named.document, undefined, 'nor a document');
  eq(named.canSign, false, 'no signer for ".md"');
  await rejectsMsg(() => named.sign(null), 'Check out the document before signing!', 'sign');
  await rejectsMsg(() => named.convert('pdf', '/tmp/x.pdf'), 'No matching converter found to convert md to pdf.', 'convert');

  const folder = new DocumentFile();
  files.append(folder);
  eq(files[files.length - 1] === folder || files[files.length - 1].id === folder.id, true, 'append attaches');
  folder.name = 'docs';
  eq(folder.icon, 'file', 'a folder needs its flag');

  // The list's own members: a clone is a new empty list; delete by index, by indexed delete, and
  // clear.
  const clone = files.__clone();
  eq(clone instanceof DocumentFiles, true, '__clone makes a DocumentFiles');
  eq(clone.length, 0, 'the clone is empty');
  const before = files.length;
  const second = files[1].name;
  files.delete(0);
  eq(files.length, before - 1, 'delete(index)');
  eq(files[0].name, second, 'the next file moves up');
  delete files[0];
  eq(files.length, before - 2, 'delete files[index]');
  files.clear();
  eq(files.length, 0, 'clear');
})();

// The files of a stored document: the demo application "demo.files" holds main.js and the
// folder lib with util.js.
const stored = (async () => {
  await standalone;
  const files = __testApplicationFiles('D0C00000000000000000000000000001');
  const byName = {};
  for (let i = 0; i < files.length; i++) byName[files[i].name] = files[i];
  const lib = byName['lib'], main = byName['main.js'];
  eq(!!lib && !!main, true, `top level: ${Object.keys(byName)}`);
  eq(lib.isFolder, true, 'lib is a folder');
  eq(lib.icon, 'folder', 'icon of a folder');
  throwsMsg(() => { lib.isCompressed = true; }, 'Cannot compress a Folder!', 'a folder');
  throwsMsg(() => { lib.isEncrypted = true; }, 'Cannot encrypt a Folder!', 'a folder');
  const util = lib.files[0];
  eq(util.name, 'lib/util.js', 'a file of the folder');
  eq(util.container.id, lib.id, 'the container of a file in a folder is the folder');
  eq(main.container instanceof __record, true, 'the container of a top-level file is the document');
  eq(main.document instanceof __record, true, 'the document');
  eq(main.isLatestVersion, true, 'a current file is of the latest version');
  eq(main.ext, '.js', 'ext');
  eq(files[files.length], undefined, 'past the end');
  // The stored application is not checked out: its files refuse new content.
  throwsMsg(() => main.replace('/etc/passwd'), 'Checkout the document before replacing a file!',
            'replace');
  // A link in another list copies the file's identity and points at its document.
  const links = new DocumentFiles();
  const link = links.link(main);
  eq(link.isLink, true, 'a link');
  eq(link.id, main.id, 'the link carries the file ID');
  throwsMsg(() => { link.name = 'other.js'; }, 'Cannot rename a link!', 'renaming a link');
})();

// The commands of a file come from its document's "fileCommands", each acting on that file.
(async () => {
  await stored;
  const files = __testApplicationFiles('D0C00000000000000000000000000001');
  let main, lib;
  for (let i = 0; i < files.length; i++) {
    if (files[i].name === 'main.js') main = files[i];
    if (files[i].name === 'lib') lib = files[i];
  }
  const util = lib.files[0];
  const document = main.document;
  eq(main.commands, [], 'no fileCommands: no commands');
  document.fileCommands = [
    { label: 'Open', command: () => 1, enabled: f => f.name === 'main.js' },
    7,
    { group: 'g', label: f => 'Show ' + f.shortName, command: () => 2 },
  ];
  const commands = main.commands;
  eq(Array.isArray(commands), true, 'a script array');
  eq(commands.length, 3, 'one place per element');
  eq(commands[0] instanceof Command, true, 'a Command');
  eq([commands[0].label, commands[0].enabled], ['Open', true], 'the first command of main.js');
  eq(commands[1], undefined, 'an element that is no object makes no command');
  eq([commands[2].group, commands[2].label], ['g', 'Show main.js'], 'the label asks the file');
  // The commands of a file in a folder act on that file, not on the document's other files.
  const utilCommands = util.commands;
  eq([utilCommands[0].enabled, utilCommands[2].label], [false, 'Show util.js'],
     'the owner is the file read');
  eq(main.commands === commands, false, 'a new array on every read');
  document.fileCommands = [];
  eq(main.commands, [], 'an empty array: no commands');
  document.fileCommands = 'Open';
  throwsMsg(() => main.commands,
            'commans handler must return array of { Label: <text>, Icon: <icon>, Command: <function> } objects.',
            'a value that is no array');
  delete document.fileCommands;
})()
