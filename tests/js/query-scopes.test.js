// Queries and transaction scopes: inside an open TransactionScope every query and schema runs in
// the scope's transaction; once the scope has ended the next ones run in a fresh transaction, not
// in the finished one (the session keeps the scope transaction for the next scope).
(async () => {
  const { demoOrder: Ord } = await import('class:demoOrder');
  const W = WhereOperator;
  const tids = path => JSON.parse(__testRequests(path)).map(r => r.tid);

  Ord.where(Ord.number, W.Equal, 'before').select(Ord.number);
  const scope = new TransactionScope();
  const [started] = JSON.parse(__testRequests('/transaction/start')).map(r => r.params.transactionId);
  const tid = JSON.parse(__testRequests('/transaction/start')).length;
  eq(tid, 1, 'one transaction started');
  Ord.where(Ord.number, W.Equal, 'inside').select(Ord.number);
  Ord.where(Ord.number, W.Equal, 'inside').exists();
  Ord.where(Ord.number, W.Equal, 'inside').update(Ord.number).values('x');
  Ord.where(Ord.number, W.Equal, 'inside').delete();
  // A nested scope reuses the transaction: nothing more is started or ended until the outer one.
  const inner = new TransactionScope();
  Ord.where(Ord.number, W.Equal, 'nested').select(Ord.number);
  inner.commit();
  Ord.where(Ord.number, W.Equal, 'after inner').select(Ord.number);
  eq(tids('/transaction/commit'), [], 'the inner commit ends no server transaction');
  scope.commit();
  const [commitTid] = tids('/transaction/commit');
  Ord.where(Ord.number, W.Equal, 'after').select(Ord.number);
  Ord.where(Ord.number, W.Equal, 'after').exists();
  Ord.where(Ord.number, W.Equal, 'after').update(Ord.number).values('y');

  eq(commitTid > 0, true, 'the scope committed its transaction');
  eq(tids('/record/query/select'), [0, commitTid, commitTid, commitTid, 0], 'selects: before, inside, nested, after inner, after');
  eq(tids('/record/query/exists'), [commitTid, 0], 'exists: inside, after');
  eq(tids('/record/query/update'), [commitTid, 0], 'updates: inside, after');
  eq(tids('/record/query/delete'), [commitTid], 'delete inside');
  eq(started, '0', 'the start asks for a new server transaction');

  // A scope made after the first has ended starts the kept transaction again.
  const again = new TransactionScope();
  Ord.where(Ord.number, W.Equal, 'second scope').select(Ord.number);
  again.rollback();
  Ord.where(Ord.number, W.Equal, 'after rollback').select(Ord.number);
  const selects = tids('/record/query/select');
  eq(selects.slice(5), [tids('/transaction/rollback')[0], 0], 'second scope, then none');
  eq(tids('/transaction/rollback')[0] > 0, true, 'rolled back in a transaction');
})()
