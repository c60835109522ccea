// SQL from scripts: the demo user (an administrator) may run statements; one without rows gives
// nothing, and the request travels with the statement.
(async () => {
  eq(executeSQL([], 'update demo set x = 1'), undefined, 'no result set, nothing');
  eq(executeSQL('not an array', 'delete from demo'), undefined, 'storages that are no array');
  eq(executeSQLProcedure([], 'p_clean'), undefined, 'a procedure without result set');
  const sent = JSON.parse(__testRequests('/record/query/runsql'));
  eq(sent.map(r => r.params.sql), ['update demo set x = 1', 'delete from demo'], 'the statements');
  eq(JSON.parse(__testRequests('/record/query/runproc')).map(r => r.params.sql), ['p_clean'], 'the procedure');
})()
