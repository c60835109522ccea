// Notes of a record: refused constructors, adding a note (sent at once), the one list a record
// keeps (read once) and indexes past the end.
(async () => {
  throwsMsg(() => new Note(), 'Cannot create Remark on its own. Use record.remarks.add("remark text") instead.', 'Note');
  throwsMsg(() => new Notes(), 'Cannot create Remarks on its own. Use record.remarks instead.', 'Notes');

  const { demoOrder } = await import('class:demoOrder');
  const order = new demoOrder();
  const notes = order.notes;
  eq(notes instanceof Notes, true, 'a Notes list');
  eq(notes.length, 0, 'none yet');
  eq(notes[0], undefined, 'past the end reads undefined');

  const text = 'Grüße, 日本 ✓';
  const note = notes.add(text);
  eq(note instanceof Note, true, 'add gives the note');
  eq(notes.length, 1, 'in the list');
  const adds = JSON.parse(__testRequests('/record/remark/add'));
  eq(adds.length, 1, 'sent at once');
  eq(adds[0].params.NOTE, text, 'the text sent');
  eq(adds[0].params.CLS, 'DemoOrder', 'the record\'s class');
  eq(note.text, text, 'the text');
  eq(note.remarkDate instanceof Date, true, 'a date');

  const again = order.notes;
  eq(again === notes, true, 'the record keeps its list');
  eq(again.length, 1, 'the note added');
  eq(again[0].text, text, 'unchanged');
  eq(again[1], undefined, 'past the end reads undefined');
  eq(again[-1], undefined, 'before the start reads undefined');
  again[0].delete();
  eq(JSON.parse(__testRequests('/record/remark/delete')).length, 1, 'deleted by DAT');
  eq(order.notes.length, 0, 'gone');
  eq(JSON.parse(__testRequests('/record/remark/read')).length, 1, 'read once for the record');
})()
