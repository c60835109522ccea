// Parameter objects after the statement travel with it in argument order; other values among
// them are left out.
(async () => {
  const paramsOf = path => JSON.parse(__testRequests(path)).map(r => r.params.params && JSON.parse(r.params.params));
  executeSQL([], 'update demo set x = :who where name = :name', new Parameter('who', 5),
             'not a parameter', {}, new Parameter('name', 'ann'));
  executeSQL([], 'delete from demo');
  executeSQLProcedure([], 'p_move', new Parameter('to', 'b'), new Parameter('from', 'a'));
  eq(paramsOf('/record/query/runsql'),
     [[{name: 'who', value: 5}, {name: 'name', value: 'ann'}], ''],
     'the statement\'s parameters; an empty text without any');
  eq(paramsOf('/record/query/runproc'), [[{name: 'to', value: 'b'}, {name: 'from', value: 'a'}]],
     'the procedure\'s parameters');
})()
