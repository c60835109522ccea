// user: guest/guest
// SQL from scripts for a user without the right "sql": refused before anything is sent.
(async () => {
  throwsMsg(() => executeSQL([], 'select 1'), "You do not have 'sql' right granted on guest");
  throwsMsg(() => executeSQLProcedure([], 'p'), "You do not have 'sql' right granted on guest");
  eq(JSON.parse(__testRequests('/record/query/runsql')).length, 0, 'nothing sent');
})()
