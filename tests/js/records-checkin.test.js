// checkIn of a document from scripts: version numbers not given count as -1 (the document keeps
// its numbers as a check-in with -1 does), a text is read as a decimal integer and a fraction is
// truncated; revertoToThis is refused on a record that is no version.
(async () => {
  const app = App.select().find(a => a.name === 'demo.files');
  const checkIns = () => JSON.parse(__testRequests('/document/checkin')).map(r => [r.params.MAJOR, r.params.MINOR, r.params.CMNT]);
  // The numbers sent, relative to the document's numbers before the check-in.
  const step = checkIn => {
    app.checkOut();
    const before = [app.versionMajor, app.versionMinor];
    checkIn();
    const [major, minor] = checkIns().pop();
    return [Number(major) - before[0], Number(minor) - before[1]];
  };
  const withoutNumbers = step(() => app.checkIn());
  eq(app.isCheckedOut, false, 'checked in');
  eq(withoutNumbers, step(() => app.checkIn(undefined, -1, -1)), 'no numbers are -1 and -1');
  eq(withoutNumbers, step(() => app.checkIn('', 'none', {})), 'numbers that do not convert are -1 and -1');
  app.checkOut();
  app.checkIn('release', '7', 2.9);
  eq(checkIns().pop(), ['7', '2', 'release'], 'a text and a fraction');
  app.checkOut();
  app.checkIn('again', 'not a number', 3);
  eq(checkIns().pop()[1], '3', 'an unconvertible major is -1, the minor as given');
  const checkInsBefore = checkIns().length;
  throwsMsg(() => app.revertoToThis(), 'Pethod revertoToThis() exists only on RecordVersion object.');

  // A check-in of the record in edit saves its edit with the check-in at once: the record says
  // checked in only when the server has both. A refused save leaves it checked out, its edit
  // pending, and says why; the next check-in sends it.
  const label = () => __testStoredValue('SYS$APP', app.id, 'LABEL');
  const refusal = 'The document is locked by another user';
  const before = label();
  app.checkOut();
  app.label = 'Checked in with its edit';
  __testWriteTurns(refusal, '1');
  throwsMsg(() => app.checkIn(), refusal, 'the refused save of the check-in');
  eq([app.isCheckedOut, app.isModified, app.label, label()],
     [true, true, 'Checked in with its edit', before], 'still checked out, the edit pending');
  app.checkIn();
  const edit = JSON.parse(__testRequests('/document/edit')).pop();
  eq([app.isCheckedOut, app.isModified, label(), edit.params.CHECKIN],
     [false, false, 'Checked in with its edit', 'True'], 'checked in with its edit');
  eq(checkIns().length, checkInsBefore, 'no separate check-in request');
})()
