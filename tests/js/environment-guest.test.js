// user: guest/guest
// Environment for a user who is no administrator: the server's sessions and locks are empty
// lists, asked of nobody, and a forced unlock is refused before anything is sent.
(() => {
  eq(Environment.loggedUsers, [], 'loggedUsers');
  eq(Environment.lockedRecords, [], 'lockedRecords');
  for (const id of ['', 'x', '00000000000000000000000000000001'])
    throwsMsg(() => Environment.unlockRecord(id),
              'Forced unlocking of records is reserved for administrators only!');
  eq(JSON.parse(__testRequests('/record/unlock')).length, 0, 'nothing sent');
  eq(JSON.parse(__testRequests('/stats/loggedusers')).length, 0, 'nobody asked');
  eq(Environment.password, 'guest');
  return 'done';
})();
