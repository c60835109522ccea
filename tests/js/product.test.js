// The product object "Quorvane": its refusal, the applications folder, the message priority,
// the safe-mode flag and the log entries on the session's error channel.
(async () => {
  throwsMsg(() => new Quorvane(), 'Cannot create instance of Quorvane class. Use its static members instead.');
  eq(qu === Quorvane && quorvane === Quorvane && __qu === Quorvane, true, 'aliases');

  eq(Quorvane.rootDir.endsWith('/Apps'), true, 'rootDir ends with Apps');
  eq(Quorvane.rootDir.endsWith('/'), false, 'rootDir has no trailing delimiter');
  eq(process.cwd(), Quorvane.rootDir, 'the bootstrap works in the applications folder');

  // The priority counter: true adds one, false takes one; reading is "above 0".
  const priority = [];
  for (const v of [true, true, false, false, false, true, true]) {
    Quorvane.jsHighPriority = v;
    priority.push(Quorvane.jsHighPriority);
  }
  eq(priority, [true, true, true, false, false, false, true], 'jsHighPriority');
  Quorvane.jsHighPriority = false;

  eq(Quorvane.safeMode, false, 'safeMode at start');
  Quorvane.safeMode = true;
  eq(Quorvane.safeMode, true, 'safeMode kept');
  Quorvane.safeMode = false;

  __testClearEntries();
  function deep(n) { if (n === 0) Quorvane.logWarning('warned'); else deep(n - 1); }
  deep(8);
  Quorvane.logInfo({});
  Quorvane.logError(42, () => 'clicked');
  Quorvane.logInfo(null);
  Quorvane.logInfo(new Date(0));
  const entries = JSON.parse(__testEntries());
  eq(entries.map(e => [e.level, e.text]), [[1, 'warned'], [0, ''], [2, '42'], [0, ''], [0, '']], 'entries');
  eq(entries[0].frames > 0 && entries[0].frames <= 5, true, 'a warning carries at most 5 frames');
  eq(entries[1].frames, 0, 'information carries no frames');
  eq(entries[2].action, true, 'the click handler becomes the action');
  eq(entries[0].action, false, 'no handler, no action');
})()
