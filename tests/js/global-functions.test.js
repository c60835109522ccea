// The global functions against the test server: a user message of type 100002, a restart, the
// end of another session by a 64-bit id, and SQL inside and outside a TransactionScope.
(() => {
  eq(sendMessage('Lunch at noon', 'guest', 'pc-7'), undefined);
  const messages = JSON.parse(__testRequests('/message'));
  eq(messages.length, 1, 'one message');
  eq([messages[0].params.user, messages[0].params.host], ['guest', 'pc-7'], 'grantee and computer');
  const record = messages[0].params.message;
  eq(record.includes('100002') && record.includes('Lunch at noon'), true, `the record: ${record}`);

  restartServer();
  eq(JSON.parse(__testRequests('/restart')).map(r => r.params), [{}], '"/restart" without parameters');

  endSession(2 ** 40 + 1);
  eq(JSON.parse(__testRequests('/logoutother')).map(r => r.params.sid), ['1099511627777'], 'a 64-bit sid');

  // Outside a scope each statement has a transaction of its own; inside one, the scope's.
  executeSQL([], 'update demo set x = 1');
  const scope = new TransactionScope();
  executeSQL([1, 'two', {}], 'update demo set x = 2');
  const storages = Management.storages;
  const archive = [...Array(storages.length).keys()].map(i => storages[i]).find(s => s.name === 'ARCHIVE2023');
  executeSQL([1, archive, 'MAIN'], 'update demo set x = 3');
  executeSQLProcedure(null, 'p_in_scope');
  scope.commit();
  const sql = JSON.parse(__testRequests('/record/query/runsql'));
  const proc = JSON.parse(__testRequests('/record/query/runproc'));
  const started = JSON.parse(__testRequests('/transaction/start'));
  eq(sql.map(r => r.params.sql), ['update demo set x = 1', 'update demo set x = 2', 'update demo set x = 3']);
  eq(sql.map(r => r.params.storage), [[], [], ['ARCHIVE2023']], 'the storages sent: elements that are no storage are skipped');
  eq(sql[1].tid !== 0 && sql[1].tid === proc[0].tid, true, `one scope transaction: ${sql[1].tid}, ${proc[0].tid}`);
  eq(sql[0].tid !== sql[1].tid, true, 'outside the scope another one');
  eq(started.length >= 1, true, 'the scope started a transaction');
  return 'done';
})();
