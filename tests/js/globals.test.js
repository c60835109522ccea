// What every context offers scripts after the prelude: the product object's aliases, the static
// classes' refusals, the separators, the globals of the prelude and an object's localized texts.
(async () => {
  throwsMsg(() => new UIStatus(), 'Cannot create UIStatus on its own. Use ui.status instead.');
  throwsMsg(() => new __query(), 'Cannot create Query object on its own. Use SomeClass.query() or SomeClass.select() method instead.');
  throwsMsg(() => new Zip(), 'new Zip( pathOrFile, [password] ) is called with unsupported `pathOrFile` parameter type!');
  eq([__path.delimiter, __path.separator, DocumentFile.folderSeparator], [':', '/', '/'], 'separators');
  eq(io.path === __path && io.File === __file, true, 'IO offers path and file');
  eq(typeof localize, 'function', 'the prelude defines localize');
  eq(typeof generators, 'object', 'the prelude defines generators');
  eq(new ObjectLocalization('SYS$APP').__('Text id'), 'Text id', 'no localizations: the identifier');
  const hiddenTemplate = Object.keys(globalThis).filter(k => k.startsWith('__register_class_derived_from_'));
  eq(hiddenTemplate.length > 0 || typeof __register_class_derived_from___record === 'function', true, 'registration functions');
})()
