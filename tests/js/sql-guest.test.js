// user: guest/guest
// SQL from scripts for a user without the right "sql": its user record refuses, with the label
// of the right and its own caption, before anything is sent.
(async () => {
  throwsMsg(() => executeSQL([], 'select 1'), "You do not have 'Execute SQL/DDL' right granted on sysGrantee: Guest");
  throwsMsg(() => executeSQLProcedure([], 'p'), "You do not have 'Execute SQL/DDL' right granted on sysGrantee: Guest");
  eq(JSON.parse(__testRequests('/record/query/runsql')).length, 0, 'nothing sent');
})()
