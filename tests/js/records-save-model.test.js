// A seeded random test of a record's saves against a small model of what must hold. Each seed
// makes an order with two stored lines (half of the seeds inside a TransactionScope, opened
// before the order's function first awaits or after an await), then runs a random sequence of
// operations: edits of the order's fields, save(), saveAsync() (awaited at once, at a later
// await, or only at the end), cancel(), a line added, edited or deleted, awaits, the test
// server's write delay and refusal switched on and off (also in the middle of a line of saves
// not settled yet), a save() refused part-way inside a scope, a second object of the order's
// row (read again by a query, edited, saved or saved asynchronously), and transaction scopes
// committed, rolled back and opened anew (a level inside another one too). The order's saves
// are also made by other code: a callback the order's function registers (setTimeout,
// setImmediate, process.nextTick, queueMicrotask, the library's Timer, an fs.stat callback, a
// .then, a thenable, a generator, a helper 300 calls deep); an interval the caller registered
// before the seed's first scope (setInterval or a repeating library Timer); the steps of a
// generator driven by a coroutine runner (TypeScript's __awaiter) or of an async generator
// driven by for await, with a scope opened in its first step or in a later one; and a child
// async function with a scope of its own, opened before its first await (so that the caller's
// code after the call shares it) or after one. A small bulk import saves new customers from
// async functions started with Promise.all over them, some with a scope each (again opened
// before their first await or after one).
// Beside it runs a second async function, started by the same caller in the same synchronous
// run, before the order's function or after it: so it shares the order's scope when that one
// opened before the order's function first awaited, and the order's function shares the other's
// scope when that one opened before the other first awaited. It edits and saves a customer of
// its own (saveAsync awaited, save(), a saveAsync left on its way across awaits, a save() in a
// callback it registers), sometimes in a scope of its own that it commits or rolls back, with
// an inner scope opened and ended in it, a second customer deleted in a scope or outside any,
// and the demo application's document checked out in a scope whose transaction is its alone
// (such a scope is rolled back).
//
// Which transaction a save goes in is not the model's guess: Node's own AsyncLocalStorage is
// the oracle, in the same run. Every scope opens through one helper that makes the
// TransactionScope and, at the same moment, enters a node in the oracle (enterWith for the rest
// of the callback it opens in, enterForCallback, as the program enters the scope in its own
// store): the scope, the innermost open node the oracle
// names there (its parent), and the parent's transaction, or a new one with none. Where a save
// is called, the oracle names its scope: the innermost open node of its store (a node that
// ended hands over to its parent), or none. No seed writes a row outside an open transaction that
// holds writes of it (one that a level of another flow keeps open after the writer's scope
// ended): a transactional server would keep such a write waiting, and the test server's log
// would leave the row to whichever write came last; such a save is left out, and the seed's
// operations say so.
//
// After every operation the order's fields must be what the model says; every save must end as
// the model says; after every settled save the order's isModified and isChanged must be what the
// model says; each customer's save must come to the server in a transaction exactly when the
// oracle names a scope; each transaction, when it ends on the server, must hold writes of exactly
// the rows the model put in it; once everything has settled, and after one more save with refusals off,
// the server must hold what the model says, for the order and for every line ever made, for the
// other function's customers and for every customer imported.
//
// The model's rules (what the record layer promises, DataRecordFormat.md):
// - A field edit changes the record's value at once; an edit of the order or of a line (adding
//   and deleting one too) makes the order modified (a new order stays new).
// - Saves are lined up per row: the order's and those of a second object of the same row (the
//   order read again by a query, edited and saved) share one line, in call order.
// - A saveAsync is prepared at once when every save before it in the row's line has finished
//   (completed or undone), else when the one before it finishes; it sends what the record holds
//   then: of the order, its fields that differ from what it knows the server holds (all of them
//   for an add), every line deleted, every new line, every line edited. One of the order lined up
//   behind saves not settled yet that finds the order unchanged sends nothing and is finished at
//   once, with the outcome of the order's last save. Between two awaits no save finishes except
//   through save() and a scope's end, which finish lined-up saves first, in order; the order's
//   function lets its lined-up saves settle before it waits for anything else (a callback, the
//   caller's interval, a generator's steps, a child function, an import).
// - A save fails exactly when refusals are on at the time it finishes; they are switched only
//   when every save made so far has finished, so a line of saves not settled yet may hold served
//   saves and then refused ones.
// - A successful save makes what it sent the server's; after it the order is modified exactly
//   when a field differs from what it sent or a line still has something to send (a line added,
//   edited or deleted while the save was on its way), as if the edits had been made with nothing
//   pending. A refused one changes nothing there and leaves the order modified (new, when it was).
// - A save() refused part-way inside a scope (its first writes served, the next refused) keeps
//   what was written: the order and the lines written read as saved in the scope's transaction,
//   the rest reads unsent, and the next save sends only that.
// - cancel() puts the order's fields back to what the save on its way sends, or, with none on
//   its way, to what the server has; the order reads unmodified unless a line still has
//   something to send.
// - A save goes in the transaction of the scope the oracle names where it is called, when it is
//   prepared while that scope is still open (a saveAsync keeps that scope until its turn comes),
//   whatever scope the record was made or read in; with none named, in none.
// - A scope opened where the oracle names an open one is a level more of that one's transaction;
//   one opened where it names none starts a transaction of its own. Only the first start and the
//   end that closes the last level open reach the server, and that end decides for every write
//   of the transaction.
// - The end of any scope first finishes the lined-up saves of every row whose line holds a save
//   of its transaction (called in a scope of it still open); the others stay on their way.
// - A rollback on the server undoes the saves that completed in the transaction: the order reads
//   modified with every value it holds (new again when it was added in it), and so do its lines:
//   added ones new again, edited ones modified, deleted ones waiting to be deleted again, so that
//   the next save sends it all again. The other function's customer reads modified again, its
//   second customer deleted in it reads stored again, the document checked out in it reads
//   checked out no longer, an imported customer added in it reads new again.
// - The server: the bundled test server keeps what a rolled-back transaction wrote, so the seed
//   replays the server's log as a transactional server holds it (writes in a transaction count
//   once it commits, none of a rolled-back one, refused writes never; an add of a row that exists
//   and an edit or deletion of one that does not are faults) and checks that against the model,
//   once everything has settled and again after one more save.
//
(async () => {
  const { demoOrder } = await import('class:demoOrder');
  const { Customer } = await import('class:Customer');
  const fs = require('fs');
  const oracle = new (require('async_hooks').AsyncLocalStorage)();
  const refusal = 'The record is locked by another user';
  const fields = ['number', 'customer'];
  const dbNames = { number: 'NUMBER', customer: 'CUSTOMER' };
  // The requests of a path the server read after the first AFTER.
  const requests = (path, after) => JSON.parse(__testRequests(path, '', after));
  const writePaths = ['/record/add', '/record/edit', '/record/delete'];
  const endPaths = ['/transaction/commit', '/transaction/rollback'];
  const lastSeq = () => __testRequestCount();
  // What a synchronous call sent after request BEFORE, of the PATHS it could send: saves still
  // on their way from the task pool reach the server meanwhile, so the server's count alone
  // would charge their requests to the call. TIDS, when given, are the transactions it could
  // send them in (0: none).
  const sentBy = (paths, before, tids) =>
    paths.flatMap(p => requests(p, before)).filter(r => !tids || tids.includes(r.tid));
  const queryPaths = ['select', 'exists', 'insert', 'update', 'delete', 'sqls', 'runsql', 'runproc']
    .map(k => `/record/query/${k}`);
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  // A small deterministic generator (mulberry32).
  const generator = seed => {
    let a = seed >>> 0;
    return () => {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  };

  // The server's log from request AFrom on, replayed as a transactional server holds it: the
  // rows of the given identifiers (identifier -> { FIELD: value }), and the faults found.
  const replay = (ids, from) => {
    const log = [];
    for (const path of [...writePaths, ...endPaths])
      for (const r of requests(path, from)) log.push({ ...r, path });
    log.sort((a, b) => a.seq - b.seq);
    const committed = new Map();
    const open = new Map();  // tid -> Map(identifier -> row, or null once deleted)
    const faults = [];
    for (const r of log) {
      if (endPaths.includes(r.path)) {
        const writes = open.get(r.tid);
        open.delete(r.tid);
        if (writes && r.path === '/transaction/commit')
          for (const [id, row] of writes) row ? committed.set(id, row) : committed.delete(id);
        continue;
      }
      const id = r.params.ID;
      if (r.failed || !ids.has(id)) continue;
      let writes = null;
      if (r.tid) {
        if (!open.has(r.tid)) open.set(r.tid, new Map());
        writes = open.get(r.tid);
      }
      const now = writes && writes.has(id) ? writes.get(id) : (committed.get(id) || null);
      const values = {};
      if (r.path !== '/record/delete')
        for (const f of JSON.parse(r.params.fields)) values[f.name] = f.value === undefined ? '' : String(f.value);
      let row;
      if (r.path === '/record/add') {
        if (now) faults.push(`${id} added again by request ${r.seq}`);
        row = values;
      } else if (r.path === '/record/edit') {
        if (!now) faults.push(`${id} edited by request ${r.seq} while the server holds no such row`);
        row = { ...(now || {}), ...values };
      } else {
        if (!now) faults.push(`${id} deleted by request ${r.seq} while the server holds no such row`);
        row = null;
      }
      if (writes) writes.set(id, row);
      else if (row) committed.set(id, row);
      else committed.delete(id);
    }
    return { rows: committed, faults };
  };

  // ---- The oracle: which scope work belongs to, as Node's own AsyncLocalStorage carries it.
  // A node: { object (the TransactionScope), parent (the innermost open node where it opened,
  // or null), tx, open, who }. A transaction: its number in the seed, the levels open, the
  // request it began after, the rows the model put in it, and what each side saved in it.
  // A node whose transaction another level rolled back (doomed) stays its flow's until it ends
  // itself: a save, a deletion or a scope there raises and sends nothing.
  const innermost = node => {
    while (node && !node.open && !node.doomed) node = node.parent;
    return node || null;
  };
  const rolledBackBy = 'The transaction was rolled back by the scope opened at ';
  const notCommitted = 'The transaction was rolled back, not committed: the scope opened at ';
  // What a call told: 'saved', or its message, up to the place of the scope it names.
  const said = error => {
    const m = String((error && error.message) || error);
    return [rolledBackBy, notCommitted].find(t => m.startsWith(t)) || m;
  };
  const toldBy = f => {
    try {
      f();
      return 'ended';
    } catch (e) {
      return said(e);
    }
  };
  const here = () => innermost(oracle.getStore());
  const named = node => (node ? `transaction ${node.tx.number}${node.doomed ? ', rolled back by another level' : ''}` : 'no transaction');
  // Whether each write of the row the server read after BEFORE came in a transaction: a customer
  // has no details, so one saved in no scope writes in none.
  const inTransaction = (id, before) =>
    writePaths.flatMap(p => requests(p, before)).filter(r => r.params.ID === id).map(r => r.tid !== 0);
  // The seed running: its scopes (so that a failing seed leaves none open behind it), and what
  // a scope's end and a transaction's end reach.
  const newWorld = () => ({
    nodes: [], txs: [], refused: false, log: null, rows: [],
    // Called at the end of every scope with its transaction, before the program ends it: what
    // the end runs first (the lined-up saves of the transaction's rows).
    finishing: [],
    // Called once a transaction ended on the server, committed or rolled back.
    ended: [],
    // saveAsync calls not settled yet of the other function and the import: { promise, tx (of
    // the scope named at the call), refused (then), applied, apply(ok) }.
    inFlight: new Set(),
  });
  // Every scope opens here: the program's scope and the oracle's node at the same moment.
  // EXCLUSIVE marks a transaction no other code can reach (the other function's check-out).
  // In a node another level rolled back the scope is not made: the constructor raises, and null
  // is answered.
  const openScope = (world, who, exclusive = false) => {
    const parent = here();
    if (parent && parent.doomed) {
      const got = toldBy(() => new TransactionScope());
      world.log.push(`${who}: new TransactionScope() [${named(parent)}] -> ${got}`);
      if (got !== rolledBackBy) throw new Error(`${who}: new TransactionScope() in ${named(parent)} told ${got}`);
      return null;
    }
    const tx = parent ? parent.tx : {
      number: world.txs.length + 1, level: 0, startSeq: lastSeq(), ids: new Set(), ended: null, exclusive,
      // The order's writes in it and its saves served in it, what it knew the server held before
      // the first, and the other function's saves, deletion and check-out in it.
      writes: [], served: [], storedBefore: undefined,
      other: { served: false, pending: undefined, dDeleted: false, checkedOut: 0 },
    };
    if (!parent) world.txs.push(tx);
    const object = new TransactionScope();
    enterForCallback(oracle, { object, parent, tx, open: true, doomed: false, who });
    const node = oracle.getStore();
    if (!parent) tx.first = node;
    tx.level++;
    world.nodes.push(node);
    world.log.push(`${who}: new TransactionScope() -> ${parent ? `a level of transaction ${tx.number}` : `transaction ${tx.number}`}`);
    return node;
  };
  // No seed writes a row outside an open transaction that holds writes of it (a scope of another
  // flow keeps it open after the writer's scope ended): a transactional server would hold such
  // a write waiting, and the test server's log would leave the row to whichever came last. The
  // transaction a save where the oracle names NODE would find in the way, if any (HOLDS: whether
  // a transaction holds writes of the row); such a save is left out, and the log says so.
  const heldElsewhere = (world, node, holds) =>
    world.txs.find(t => t.level > 0 && holds(t) && t !== (node ? node.tx : null)) || null;
  // The first decisive end of a transaction's levels holds: a rollback at any level rolls it
  // back at once and ends every level (the others stay doomed in their flows); an inner commit
  // decides nothing; the outermost commit commits when no other level is open, and else rolls
  // back and raises. A doomed level's commit raises, its rollback does nothing.
  // The roads of the rule the seeds reached, counted over the run: a run of many seeds must
  // reach each one.
  const reached = {
    'a rollback with another level open': 0,
    'an outermost commit with another level open': 0,
    'the commit of a level another rolled back': 0,
    'work in a level another rolled back': 0,
  };
  const endScope = (world, node, rollback) => {
    const tx = node.tx;
    const how = rollback ? 'rollback' : 'commit';
    const fail = what => { throw new Error(`${node.who}'s scope.${how}() of ${named(node)}: ${what}`); };
    if (node.doomed) {
      world.log.push(`${node.who}: scope.${how}() of ${named(node)}`);
      const before = lastSeq();
      const got = toldBy(() => node.object[how]());
      node.doomed = false;
      if (!rollback) reached['the commit of a level another rolled back']++;
      if (got !== (rollback ? 'ended' : rolledBackBy)) fail(`told ${got}`);
      // Other code's saves start and end transactions of their own, never end this one or none.
      const sent = sentBy(endPaths, before, [0, tx.tid]);
      if (sent.length) fail(`sent a request (${JSON.stringify(sent[0])})`);
      return;
    }
    const others = world.nodes.filter(n => n !== node && n.tx === tx && n.open);
    const outermost = tx.first === node;
    const decided = rollback || outermost;
    const rolledBack = rollback || others.length > 0;
    world.log.push(`${node.who}: scope.${how}() of ${named(node)}` +
                   (decided ? ` -> ${rolledBack ? 'rolled back' : 'committed'}${others.length ? `, ${others.length} other level(s) open` : ''}` : ''));
    for (const finish of world.finishing) finish(tx);
    for (const entry of world.inFlight)
      if (entry.tx === tx && !entry.applied) {
        entry.applied = true;
        entry.apply(!entry.refused);
      }
    const before = lastSeq();
    const got = toldBy(() => node.object[how]());
    node.open = false;
    const expectedTold = !rollback && outermost && others.length ? notCommitted : 'ended';
    if (got !== expectedTold) fail(`told ${got}, the model says ${expectedTold}`);
    if (!decided) {
      // Whether it reached the server is told by the decisive end: no end of the transaction
      // may come before that one.
      tx.level--;
      return;
    }
    for (const n of others) [n.open, n.doomed] = [false, true];
    if (others.length) reached[rollback ? 'a rollback with another level open' : 'an outermost commit with another level open']++;
    tx.level = 0;
    tx.ended = rolledBack ? 'rolled back' : 'committed';
    // The end that reached the server: the one whose transaction holds writes of exactly the
    // rows the model put in it since its first scope opened (a save's transaction of its own
    // may end in the same call).
    const expected = [...tx.ids].sort();
    const written = tid => [...new Set(writePaths.flatMap(p => requests(p, tx.startSeq))
      .filter(r => !r.failed && r.tid === tid).map(r => r.params.ID))].sort();
    const ends = requests(rolledBack ? '/transaction/rollback' : '/transaction/commit', before);
    const ours = ends.find(r => same(written(r.tid), expected));
    if (!ours)
      throw new Error(`transaction ${tx.number} ${tx.ended}: the server's ends ${JSON.stringify(ends.map(r => [r.seq, r.tid, written(r.tid)]))}, ` +
                      `none of a transaction with writes of exactly the rows ${JSON.stringify(expected)}`);
    tx.tid = ours.tid;
    // Only the decisive end reached the server.
    const early = endPaths.flatMap(p => requests(p, tx.startSeq)).filter(r => r.tid === ours.tid && r.seq < ours.seq);
    if (early.length) throw new Error(`transaction ${tx.number}: an inner level's end reached the server (request ${early[0].seq})`);
    for (const ended of world.ended) ended(tx, rolledBack);
  };

  // The ways code starts other code: each runs `f` (no argument) and settles once it has run,
  // rejected with what f threw.
  const settle = (f, resolve, reject) => {
    try {
      f();
      resolve();
    } catch (e) {
      reject(e);
    }
  };
  const starts = {
    setTimeout: f => new Promise((r, j) => setTimeout(() => settle(f, r, j), 0)),
    setImmediate: f => new Promise((r, j) => setImmediate(() => settle(f, r, j))),
    'process.nextTick': f => new Promise((r, j) => process.nextTick(() => settle(f, r, j))),
    queueMicrotask: f => new Promise((r, j) => queueMicrotask(() => settle(f, r, j))),
    'a Timer': f => new Promise((r, j) => new Timer(1, function () { this.clear(); settle(f, r, j); }).start()),
    'an fs.stat callback': f => new Promise((r, j) => fs.stat('/', () => settle(f, r, j))),
    'a .then': f => Promise.resolve().then(f),
    'a thenable awaited': async f => { await { then(done) { f(); done(); } }; },
    'a promise resolved with a thenable': f => new Promise(r => r({ then(done, fail) { settle(f, done, fail); } })),
    'an async helper after an await': async f => { await null; f(); },
    'a generator stepped from a continuation': f => {
      const it = (function* () { yield null; f(); })();
      it.next();
      return Promise.resolve().then(() => { it.next(); });
    },
    'an async generator consumed by for await': async f => {
      for await (const v of (async function* () { yield 1; await null; f(); })()) void v;
    },
    'a plain helper 300 calls deep': f => {
      const deep = n => (n === 0 ? f() : deep(n - 1));
      deep(300);
      return Promise.resolve();
    },
  };
  // TypeScript's helper for an async function compiled for ES2015: a coroutine runner whose
  // first step runs in its caller's synchronous run, the later ones from the promises' jobs.
  const __awaiter = function (thisArg, _arguments, P, generator) {
    function adopt(value) { return value instanceof P ? value : new P(function (resolve) { resolve(value); }); }
    return new (P || (P = Promise))(function (resolve, reject) {
      function fulfilled(value) { try { step(generator.next(value)); } catch (e) { reject(e); } }
      function rejected(value) { try { step(generator['throw'](value)); } catch (e) { reject(e); } }
      function step(result) { result.done ? resolve(result.value) : adopt(result.value).then(fulfilled, rejected); }
      step((generator = generator.apply(thisArg, _arguments || [])).next());
    });
  };
  // A callback the caller registers before the seed's first scope: an interval (the host's, or a
  // repeating library Timer) that runs what it is handed at its next tick, in its own resource.
  const elsewhere = kind => {
    const queue = [];
    const tick = () => { for (const job of queue.splice(0)) job(); };
    const timer = kind === 'setInterval' ? setInterval(tick, 1) : new Timer(1, tick);
    if (kind !== 'setInterval') timer.start();
    return {
      kind,
      run: f => new Promise((r, j) => queue.push(() => settle(f, r, j))),
      stop: () => (kind === 'setInterval' ? clearInterval(timer) : timer.clear()),
    };
  };

  // The second async function: its customer, what a transactional server holds of it, its second
  // customer and its scope. Its saveAsync on its way is among the seed's (the order's function
  // lets them settle before it switches what the server refuses).
  const partnerOf = (seed, world) => {
    const u = new Customer();
    u.name = `P${seed}`;
    u.city = 'Start';
    u.save();
    const d = new Customer();
    d.name = `D${seed}`;
    d.save();
    // dDeleted: d reads deleted; dStored: a transactional server holds d. synchronous: the
    // function has not awaited yet (a scope it opens then is its caller's synchronous run's too).
    return { u, d, dDeleted: false, dStored: true, random: generator(seed ^ 0x5bd1e995), server: 'Start', dirty: false,
             stop: false, scope: null, synchronous: true, run: null, world };
  };
  // The application document the other function checks out in its scopes.
  let document = null;
  // The saveAsync calls on their way settle. Their callers go on after that, and may start others:
  // callers loop until none is on its way, in the synchronous run of what they do next.
  const settleInFlight = world => Promise.allSettled([...world.inFlight].map(e => e.promise));
  const runPartner = async partner => {
    const { u, random, world } = partner;
    const log = { push: line => world.log.push(`(other) ${line}`) };
    // Its first await ends the caller's synchronous run; a microtask queued now runs before.
    queueMicrotask(() => { partner.synchronous = false; });
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (!same(actual, expected))
        throw new Error(`the other function: ${what}: ${JSON.stringify(actual)}, its model says ${JSON.stringify(expected)}`);
    };
    // A save that ended: served, it is the server's once its transaction (if any) commits;
    // refused, the customer keeps its edit, modified.
    const ended = (ok, value, tx) => {
      if (!ok) {
        partner.dirty = true;
        return;
      }
      partner.dirty = false;
      if (tx) {
        tx.other.served = true;
        tx.other.pending = value;
        tx.ids.add(u.id);
      } else {
        partner.server = value;
      }
    };
    // A check-out in a transaction that rolled back: the server took it in that transaction and
    // the document reads checked out no longer. The test server keeps what a rollback undid: its
    // status is put back as a transactional server holds it, for the next check-out.
    const undoneCheckOut = tx => {
      const checkOut = requests('/document/checkout', tx.other.checkedOut).pop();
      const rolledBack = !!checkOut && !!checkOut.tid && requests('/transaction/rollback', tx.other.checkedOut).some(r => r.tid === checkOut.tid);
      check([rolledBack, document.isCheckedOut], [true, false], 'the check-out on the server and the document after the rollback');
      const status = Number(__testStoredValue('SYS$APP', document.id, 'STATUS'));
      __testPutStoredValue('SYS$APP', document.id, 'STATUS', status & ~1);
    };
    world.ended.push((tx, rollback) => {
      const mine = tx.other;
      if (rollback) {
        if (mine.served) partner.dirty = true;
        if (mine.dDeleted) partner.dDeleted = false;
        if (mine.checkedOut) undoneCheckOut(tx);
      } else {
        if (mine.served) partner.server = mine.pending;
        if (mine.dDeleted) partner.dStored = false;
        check(!!mine.checkedOut, false, `a check-out in transaction ${tx.number}, which committed`);
      }
    });
    const holdsU = t => t.other.served;
    // Work in a level another level rolled back raises and sends nothing; the edit stays.
    const refusedIn = (node, what, got, before) => {
      reached['work in a level another rolled back']++;
      const sent = writePaths.flatMap(p => requests(p, before)).filter(r => r.params.ID === u.id || r.params.ID === partner.d.id);
      check([got, sent.length], [rolledBackBy, 0], `${what} in ${named(node)}`);
    };
    const saveAsync = async (value, across) => {
      const node = here();
      if (node && node.doomed) {
        log.push(`u.city = '${value}', saveAsync [${named(node)}]`);
        const before = lastSeq();
        const got = await u.saveAsync().then(() => 'saved', said);
        refusedIn(node, 'its saveAsync', got, before);
        ended(false, value, null);
        return;
      }
      const held = heldElsewhere(world, node, holdsU);
      if (held) {
        log.push(`u.city = '${value}', saveAsync [${named(node)}] left out: transaction ${held.number} holds its writes`);
        return;
      }
      log.push(`u.city = '${value}', saveAsync${across ? ` left on its way across ${across} awaits` : ''} [${named(node)}]`);
      const entry = { tx: node && node.tx, refused: world.refused, applied: false, apply: ok => ended(ok, value, entry.tx) };
      const before = lastSeq();
      entry.promise = u.saveAsync();
      world.inFlight.add(entry);
      for (let i = 0; i < across; i++) await null;
      let ok = true;
      try {
        await entry.promise;
      } catch (e) {
        ok = false;
      } finally {
        world.inFlight.delete(entry);
      }
      check(ok, !entry.refused, 'the outcome of its saveAsync');
      check(inTransaction(u.id, before), [!!node], `whether its saveAsync went in a transaction (${named(node)})`);
      if (!entry.applied) {
        entry.applied = true;
        entry.apply(ok);
      }
    };
    const saveNow = value => {
      const node = here();
      if (node && node.doomed) {
        log.push(`  its save() [${named(node)}]`);
        const before = lastSeq();
        refusedIn(node, 'its save()', toldBy(() => u.save()), before);
        ended(false, value, null);
        return;
      }
      const held = heldElsewhere(world, node, holdsU);
      if (held) {
        log.push(`  its save() [${named(node)}] left out: transaction ${held.number} holds its writes`);
        return;
      }
      const before = lastSeq();
      let ok = true;
      try {
        u.save();
      } catch (e) {
        ok = false;
      }
      check(ok, !world.refused, 'the outcome of its save()');
      check(inTransaction(u.id, before), [!!node], `whether its save() went in a transaction (${named(node)})`);
      ended(ok, value, node && node.tx);
    };
    const endInner = () => {
      const scope = partner.scope;
      if (!scope || !scope.inner) return;
      const rollback = random() < 0.5;
      const inner = scope.inner;
      scope.inner = null;
      endScope(world, inner, rollback);
    };
    const count = 4 + Math.floor(random() * 8);
    for (let step = 0; step < count && !partner.stop; step++) {
      const what = pick(['saveAsync', 'saveAsync', 'save', 'on its way', 'scope', 'scope', 'end scope', 'yield',
                         'inner scope', 'end inner scope', 'delete', 'check out', 'started', 'started']);
      const value = `${pick(['k', 'l', 'm', 'n'])}${step}`;
      if (what === 'scope') {
        if (partner.scope) continue;
        // A transaction of its alone: opened where no other scope is, after its first await.
        const exclusive = !here() && !partner.synchronous;
        const node = openScope(world, '(other) its scope', exclusive);
        partner.scope = node && { node, inner: null };
      } else if (what === 'inner scope') {
        if (!partner.scope || partner.scope.inner) continue;
        partner.scope.inner = openScope(world, '(other) its inner scope');
      } else if (what === 'end inner scope') {
        endInner();
      } else if (what === 'delete') {
        if (partner.dDeleted) continue;
        const node = here();
        log.push(`d.delete() [${named(node)}]`);
        if (node && node.doomed) {
          const before = lastSeq();
          refusedIn(node, 'd.delete()', toldBy(() => partner.d.delete()), before);
          continue;
        }
        const before = lastSeq();
        let ok = true;
        try {
          partner.d.delete();
        } catch (e) {
          ok = false;
        }
        check(ok, !world.refused, 'the outcome of d.delete()');
        check(inTransaction(partner.d.id, before), [!!node], `whether d.delete() went in a transaction (${named(node)})`);
        if (ok) {
          partner.dDeleted = true;
          if (node) {
            node.tx.other.dDeleted = true;
            node.tx.ids.add(partner.d.id);
          } else {
            partner.dStored = false;
          }
        }
      } else if (what === 'check out') {
        const node = here();
        if (!partner.scope || !node || node.doomed || node.tx !== partner.scope.node.tx || !node.tx.exclusive || node.tx.other.checkedOut ||
            !document || document.isCheckedOut)
          continue;
        log.push(`the document checked out [${named(node)}]`);
        node.tx.other.checkedOut = lastSeq();
        document.checkOut();
        check(document.isCheckedOut, true, 'the document after its check-out');
      } else if (what === 'end scope') {
        if (!partner.scope) continue;
        endInner();
        const scope = partner.scope;
        partner.scope = null;
        // A scope with a check-out rolls back: the document stays as the seed found it.
        endScope(world, scope.node, !!scope.node.tx.other.checkedOut || random() < 0.5);
      } else if (what === 'started') {
        // A save() in code the function starts (a callback it registers, a helper it calls):
        // where the oracle says, as everything else.
        const kind = pick(Object.keys(starts));
        log.push(`u.city = '${value}', save() in ${kind}`);
        u.city = value;
        partner.dirty = true;
        await starts[kind](() => {
          log.push(`  in ${kind} [${named(here())}]`);
          saveNow(value);
        });
      } else if (what === 'yield') {
        log.push('await');
        await null;
      } else {
        u.city = value;
        partner.dirty = true;
        if (what === 'save') {
          log.push(`u.city = '${value}', save() [${named(here())}]`);
          saveNow(value);
          await null;
        } else {
          await saveAsync(value, what === 'on its way' ? 1 + Math.floor(random() * 3) : 0);
        }
      }
      check(u.isModified, partner.dirty, `the customer's isModified after step ${step}`);
      check(partner.d.isDeleted, partner.dDeleted, `d's isDeleted after step ${step}`);
    }
    if (partner.scope) {
      endInner();
      const scope = partner.scope;
      partner.scope = null;
      log.push('its scope ends at its end');
      endScope(world, scope.node, !!scope.node.tx.other.checkedOut);
    }
    check(u.isModified, partner.dirty, 'the customer\'s isModified at its end');
    check(partner.d.isDeleted, partner.dDeleted, 'd\'s isDeleted at its end');
  };

  const runSeed = async (seed, partner, world, hook) => {
    const log = world.log;
    const random = generator(seed);
    const pick = list => list[Math.floor(random() * list.length)];
    const check = (actual, expected, what) => {
      if (!same(actual, expected))
        throw new Error(`${what}: ${JSON.stringify(actual)}, the model says ${JSON.stringify(expected)}`);
    };
    const from = lastSeq();

    // Whether the order is made in a scope of its function's, and whether that opens before the
    // function's first await (the caller's synchronous run goes on in it: the other function
    // started after this one shares it) or after one.
    const inScope = random() < 0.5;
    const afterAwait = random() < 0.5;
    const model = {
      local: null,
      // What the order knows the server holds of its fields: its edits send what differs.
      stored: null,
      // What a transactional server holds once its transactions end: the order's fields, and
      // each line's item (null: no row).
      server: { order: null, lines: new Map() },
      // The order's own status: new (not on the server as far as it knows) and modified.
      orderNew: true,
      ownDirty: false,
      // The outcome of the order's last save that finished.
      lastOutcome: 'saved',
      // Saves of the row not yet awaited, the order's and the second object's: { promise,
      // number, prepared, finished, nothing, values, sent, lines, calledIn (the oracle's scope
      // at the call), tx, expected, other }.
      line: [],
      // The scopes the order's function opened and has not ended, innermost last.
      opened: [],
      // Awaits of saves the model has finished and the program may not have yet: the order's
      // state is checked only between them.
      settling: 0,
    };
    const end = (node, rollback) => {
      endScope(world, node, rollback);
      if (!model.settling && model.line.every(s => s.finished)) checkState(`after ${node.who}'s scope.${rollback ? 'rollback' : 'commit'}()`);
    };
    if (inScope) {
      if (afterAwait) {
        log.push('await');
        await null;
      }
      model.opened.push(openScope(world, afterAwait ? 'the order, after an await' : 'the order, before its first await'));
    }

    const o = new demoOrder();
    o.number = `N${seed}`;
    o.customer = 'C0';
    log.push(`the order made [${named(here())}]`);
    // Each line: { record, item, state: 'new' | 'stored', dirty, deleted, pending (its deletion
    // still to be sent), sentOnce }.
    const lines = [];
    const newLine = item => {
      const l = o.lines.add();
      l.item = item;
      l.quantity = 1;
      lines.push({ record: l, item, state: 'new', dirty: false, deleted: false, pending: false, sentOnce: false });
    };
    newLine('first');
    newLine('second');
    model.local = { number: o.number, customer: o.customer };

    const copy = values => ({ ...values });
    const differs = (a, b) => fields.some(f => a[f] !== b[f]);
    const live = () => lines.filter(l => !l.deleted);
    const linesModified = () => live().some(l => l.state === 'stored' && l.dirty) || lines.some(l => l.pending);
    const linesChanged = () => linesModified() || live().some(l => l.state === 'new');
    const orderChanged = () => model.orderNew || model.ownDirty || linesChanged();
    // What a save prepared now sends of the lines.
    const pendingLines = () => ({
      adds: live().filter(l => l.state === 'new').map(l => ({ l, item: l.item })),
      edits: live().filter(l => l.state === 'stored' && l.dirty).map(l => ({ l, item: l.item })),
      deletes: lines.filter(l => l.pending),
    });
    const onItsWay = () => [...model.line].reverse().find(s => !s.other && s.prepared && !s.finished);
    // Prepared as it is lined up: one refused there (in a level another rolled back) is over at
    // once, so the saves behind it are ready.
    const preparedNow = save => {
      prepare(save);
      if (save.doomed) finish(save);
    };
    const prepare = save => {
      save.prepared = true;
      // The transaction of the scope the oracle named at the call, while that scope is open;
      // while another level has rolled it back, the save raises as it is prepared, and is over.
      save.tx = save.calledIn && save.calledIn.open ? save.calledIn.tx : null;
      save.doomed = !!(save.calledIn && save.calledIn.doomed);
      if (save.doomed) reached['work in a level another rolled back']++;
      if (save.other) return;
      save.values = copy(model.local);
      save.added = model.orderNew;
      save.sent = fields.filter(f => save.added || !model.stored || save.values[f] !== model.stored[f]);
      save.lines = pendingLines();
      save.dirtyAtPrepare = model.ownDirty;
    };
    const apply = w => {
      if (w.order) model.server.order = { ...(model.server.order || {}), ...w.order };
      else model.server.lines.set(w.l, w.item);
    };
    // The server's writes of a served save (or of its part written), where they go: the
    // transaction it was prepared in, or the server at once.
    const write = (save, writes) => {
      if (!save.tx) {
        writes.forEach(apply);
        return;
      }
      save.tx.writes.push(...writes);
      for (const w of writes) save.tx.ids.add(w.order ? o.id : w.l.record.id);
    };
    const orderWrite = save => ({ order: Object.fromEntries(save.sent.map(f => [f, save.values[f]])) });
    // The order's part of a served save (or the part written of one refused part-way).
    const served = (save, part) => {
      if (save.tx && save.tx.storedBefore === undefined) save.tx.storedBefore = model.stored && copy(model.stored);
      model.stored = copy(save.values);
      const writes = [orderWrite(save)];
      for (const l of part.deletes) {
        l.pending = false;
        writes.push({ l, item: null });
      }
      for (const { l, item } of [...part.adds, ...part.edits]) {
        if (l.state === 'new') {
          l.state = 'stored';
          l.sentOnce = true;
        }
        l.dirty = l.item !== item;
        writes.push({ l, item });
      }
      write(save, writes);
      model.orderNew = false;
      model.ownDirty = differs(model.local, save.values) || linesChanged();
      if (save.tx) save.tx.served.push({ ...save, lines: part });
    };
    // A save finishes: served or refused, as refusals are now.
    const finish = save => {
      save.finished = true;
      if (save.other) {
        save.expected = save.doomed ? rolledBackBy : world.refused ? refusal : 'saved';
        if (!save.doomed && !world.refused) write(save, [{ order: { number: save.value } }]);
        return;
      }
      if (save.nothing) {
        save.expected = model.lastOutcome;
        return;
      }
      if (save.doomed || world.refused) {
        // Put back as it was when prepared, keeping what was edited since.
        save.expected = save.doomed ? rolledBackBy : refusal;
        model.ownDirty = save.dirtyAtPrepare || differs(model.local, save.values) || linesChanged();
      } else {
        save.expected = 'saved';
        served(save, save.lines);
      }
      model.lastOutcome = save.expected;
    };
    // The lined-up saves finish in order: those not prepared send what the record holds now, or
    // nothing when it is unchanged then.
    const finishLine = () => {
      for (const save of model.line) {
        if (save.finished) continue;
        if (!save.prepared) {
          if (!save.other && !orderChanged()) save.nothing = true;
          else prepare(save);
        }
        finish(save);
      }
    };
    const checkState = what => {
      check([o.isModified, o.isChanged],
            [(!model.orderNew && model.ownDirty) || linesModified(), orderChanged()],
            `the order's isModified and isChanged ${what}`);
    };
    const awaitAll = async () => {
      finishLine();
      const pending = model.line;
      model.line = [];
      model.settling++;
      const outcomes = await Promise.allSettled(pending.map(s => s.promise));
      model.settling--;
      outcomes.forEach((outcome, i) => {
        const got = outcome.status === 'fulfilled' ? 'saved' : said(outcome.reason);
        check(got, pending[i].expected, `the outcome of saveAsync #${pending[i].number}`);
      });
      if (pending.some(s => !s.other)) checkState(`once saves up to #${pending[pending.length - 1].number} settled`);
    };
    const undoScope = tx => {
      if (tx.served.some(s => s.added)) model.orderNew = true;
      else model.ownDirty = true;
      model.stored = tx.storedBefore;
      for (const save of tx.served) {
        for (const { l } of save.lines.adds) {
          l.state = 'new';
          l.dirty = false;
        }
        for (const { l } of save.lines.edits) if (l.state === 'stored') l.dirty = true;
        for (const l of save.lines.deletes) l.pending = true;
      }
      // A line whose add was undone as well was never the server's: no deletion to send.
      for (const l of lines) if (l.state === 'new') l.pending = false;
    };
    // The end of any scope runs first the row's line when a save in it belongs to the scope's
    // transaction; a transaction's end on the server makes the order's writes in it the
    // server's, or undoes its saves in it.
    world.finishing.push(tx => {
      if (model.line.some(s => !s.finished && s.calledIn && s.calledIn.open && s.calledIn.tx === tx)) finishLine();
    });
    world.ended.push((tx, rollback) => {
      if (!rollback) tx.writes.forEach(apply);
      else if (tx.served.length) undoScope(tx);
      if (!model.settling && model.line.every(s => s.finished)) checkState(`after transaction ${tx.number} ${tx.ended}`);
    });

    {
      const first = { number: 0, values: null, nothing: false, calledIn: here() };
      log.push(`save() [${named(first.calledIn)}]`);
      o.save();
      prepare(first);
      finish(first);
    }
    check(model.lastOutcome, 'saved', 'the first save');
    checkState('after the first save');
    let saves = 0;

    // The order's own work, wherever it runs: each logs where the oracle says it is.
    const edit = () => {
      const field = pick(fields);
      const value = pick(['a', 'b', 'c', 'd'].filter(v => v !== model.local[field]));
      log.push(`o.${field} = '${value}'`);
      o[field] = value;
      model.local[field] = value;
      model.ownDirty = true;
    };
    const holdsOrder = t => t.writes.length > 0;
    const leftOut = (what, calledIn) => {
      const held = heldElsewhere(world, calledIn, holdsOrder);
      if (held) log.push(`${what} [${named(calledIn)}] left out: transaction ${held.number} holds the order's writes`);
      return !!held;
    };
    // What a save() told its caller: 'saved', or the message it raised.
    const outcomeOf = save => {
      try {
        save();
        return 'saved';
      } catch (e) {
        return said(e);
      }
    };
    const saveNow = () => {
      const calledIn = here();
      if (leftOut('save()', calledIn)) return;
      log.push(`save() [${named(calledIn)}]`);
      const got = outcomeOf(() => o.save());
      finishLine();
      const save = { number: 0, nothing: false, calledIn };
      prepare(save);
      finish(save);
      check(got, save.expected, 'the outcome of save()');
      checkState('after save()');
    };
    // A saveAsync: the promise of its settling when it is awaited at once.
    const saveAsyncNow = mode => {
      const calledIn = here();
      if (leftOut('saveAsync', calledIn)) return null;
      const number = ++saves;
      log.push(`saveAsync #${number}, awaited ${mode} [${named(calledIn)}]`);
      const ready = model.line.every(s => s.finished);
      // Behind saves not settled yet, with nothing left to send: finished at once.
      const nothing = ready && model.line.length > 0 && !orderChanged();
      const save = { promise: o.saveAsync(), number, prepared: false, finished: false, nothing, calledIn };
      model.line.push(save);
      if (nothing) finish(save);
      else if (ready) preparedNow(save);
      return mode === 'at once' ? awaitAll() : null;
    };
    const actions = {
      'save()': saveNow,
      'saveAsync awaited at once': () => saveAsyncNow('at once'),
      'saveAsync awaited later': () => saveAsyncNow('later'),
    };

    // New customers of the seed (a bulk import's, one saved in the caller's interval): each made
    // where the code making it runs, then saved once, as save() or saveAsync.
    const newRow = () => {
      const row = { name: `B${seed}-${world.rows.length}`, record: null, saved: false, tx: null };
      world.rows.push(row);
      return row;
    };
    const makeRow = row => {
      row.record = new Customer();
      row.record.name = row.name;
      row.record.city = 'Imported';
    };
    const settleRow = (row, ok, tx) => {
      row.saved = ok;
      row.tx = ok ? tx : null;
      if (ok && tx) tx.ids.add(row.record.id);
    };
    // A save() runs in the caller's synchronous run (no promise); a saveAsync answers the promise
    // of its end.
    const saveRow = (row, who, mode) => {
      const at = here();
      log.push(`${who}: ${mode} [${named(at)}]`);
      // In a level another level rolled back it raises and sends nothing.
      const doomed = !!(at && at.doomed);
      const refused = world.refused || doomed;
      const before = lastSeq();
      const checkEnd = ok => {
        check(ok, !refused, `the outcome of ${who}'s ${mode}`);
        check(inTransaction(row.record.id, before), doomed ? [] : [!!at], `whether ${who}'s ${mode} went in a transaction (${named(at)})`);
      };
      if (mode === 'save()') {
        let ok = true;
        try {
          row.record.save();
        } catch (e) {
          ok = false;
        }
        settleRow(row, ok, at && at.tx);
        checkEnd(ok);
        return undefined;
      }
      const entry = { tx: at && at.tx, refused, applied: false, apply: ok => settleRow(row, ok, entry.tx) };
      entry.promise = row.record.saveAsync();
      world.inFlight.add(entry);
      return entry.promise.then(() => true, () => false).then(ok => {
        world.inFlight.delete(entry);
        if (!entry.applied) {
          entry.applied = true;
          entry.apply(ok);
        }
        checkEnd(ok);
      });
    };

    const operations = [
      [6, 'edit', edit],
      [5, 'saveAsync', () => saveAsyncNow(pick(['at once', 'later', 'at the end']))],
      [2, 'save', saveNow],
      [1, 'second object', async () => {
        // Another object of the order's row, as a query reads it: edited and saved behind the
        // order's saves (and ahead of those made after it). Only of an order the server holds.
        if (model.orderNew || leftOut('second object', here())) return;
        if (here() && here().doomed) {
          // The query that would read it raises there, and asks nothing.
          const before = lastSeq();
          const got = toldBy(() => demoOrder.select());
          log.push(`second object: demoOrder.select() [${named(here())}] -> ${got}`);
          // No other code of a seed queries from the task pool.
          check([got, sentBy(queryPaths, before).length], [rolledBackBy, 0], 'a query in a level another level rolled back');
          return;
        }
        const o2 = demoOrder.select().find(x => x.id === o.id);
        const value = pick(['e', 'f', 'g'].filter(v => v !== o2.number));
        o2.number = value;
        const other = { other: true, value, number: ++saves, prepared: false, finished: false, nothing: false, calledIn: here() };
        if (random() < 0.5) {
          log.push(`second object: number = '${value}', saveAsync #${other.number} [${named(other.calledIn)}]`);
          const ready = model.line.every(s => s.finished);
          other.promise = o2.saveAsync();
          model.line.push(other);
          if (ready) preparedNow(other);
        } else {
          log.push(`second object: number = '${value}', save() [${named(other.calledIn)}]`);
          const got = outcomeOf(() => o2.save());
          finishLine();
          prepare(other);
          finish(other);
          check(got, other.expected, 'the outcome of the second object\'s save()');
        }
      }],
      [1, 'refused part-way', async () => {
        // Inside a scope, every save settled, refusals off: the save() is served for its first
        // writes and refused at the next.
        if (!here() || here().doomed || world.refused) return;
        await awaitAll();
        // The other function may start a save while this one waits: none may be on its way
        // when the turns are counted.
        while (world.inFlight.size) await settleInFlight(world);
        const calledIn = here();
        if (!calledIn || calledIn.doomed || world.refused || model.line.length || leftOut('save() refused part-way', calledIn)) return;
        const passing = 1 + Math.floor(random() * 3);
        log.push(`save() refused at its write ${passing + 1} [${named(calledIn)}]`);
        const mark = lastSeq();
        __testWriteTurns(refusal, '0'.repeat(passing) + '1');
        let got = 'saved';
        try {
          o.save();
        } catch (e) {
          got = String(e.message || e);
        } finally {
          __testWriteTurns(refusal, '');
        }
        // Which writes were served, as the server's log says: the model holds the client to it.
        const sent = writePaths.flatMap(p => requests(p, mark)).sort((a, b) => a.seq - b.seq);
        const written = new Set(sent.filter(r => !r.failed).map(r => r.params.ID));
        const refusedAt = sent.findIndex(r => r.failed);
        check([refusedAt === -1 ? sent.length <= passing : refusedAt === passing, written.has(o.id)], [true, true],
              'the writes of the save, in order, the order\'s first');
        const save = { number: 0, nothing: false, calledIn };
        prepare(save);
        save.finished = true;
        save.expected = refusedAt === -1 ? 'saved' : refusal;
        const part = {
          adds: save.lines.adds.filter(({ l }) => written.has(l.record.id)),
          edits: save.lines.edits.filter(({ l }) => written.has(l.record.id)),
          deletes: save.lines.deletes.filter(l => written.has(l.record.id)),
        };
        served(save, part);
        model.lastOutcome = save.expected;
        check(got, save.expected, 'the outcome of the save() refused part-way');
        checkState('after the save() refused part-way');
      }],
      [2, 'cancel', () => {
        // A new order would leave for good: not modelled.
        if (model.orderNew) return;
        log.push('o.cancel()');
        o.cancel();
        // The last save prepared: one that found nothing to send went nowhere.
        const sending = onItsWay();
        model.local = copy(sending ? sending.values : model.stored);
        model.ownDirty = !!sending || linesChanged();
      }],
      [2, 'add a line', () => {
        const item = pick(['x', 'y', 'z']);
        log.push(`add line ${lines.length} '${item}'`);
        newLine(item);
        model.ownDirty = true;
      }],
      [2, 'edit a line', () => {
        const candidates = live();
        if (!candidates.length) return;
        const l = pick(candidates);
        const item = pick(['p', 'q', 'r'].filter(v => v !== l.item));
        log.push(`line ${lines.indexOf(l)}.item = '${item}'`);
        l.record.item = item;
        l.item = item;
        if (l.state === 'stored') l.dirty = true;
        model.ownDirty = true;
      }],
      [2, 'delete a line', () => {
        // A line whose add is on its way is kept for the next save; not modelled here.
        const sending = model.line.filter(s => !s.other && s.prepared && !s.finished);
        const candidates = live().filter(l => !sending.some(s => s.lines.adds.some(a => a.l === l)));
        if (!candidates.length) return;
        const l = pick(candidates);
        log.push(`delete line ${lines.indexOf(l)}`);
        l.record.delete();
        l.deleted = true;
        l.pending = l.state === 'stored';
        model.ownDirty = true;
      }],
      [2, 'await', async () => {
        log.push('await every save');
        await awaitAll();
      }],
      [1, 'refusals', async () => {
        // In the middle of a line when every save made so far has finished (save() ran them),
        // though their promises have not settled: the next saves of the line meet the switch.
        const midLine = model.line.length > 0 && model.line.every(s => s.finished);
        if (!midLine) await awaitAll();
        // Only the order's saves are modelled against the switch: the other function's are
        // let settle first, so that none of its requests meets the switch half-way.
        if (world.inFlight.size && midLine) return;
        while (world.inFlight.size) await settleInFlight(world);
        world.refused = !world.refused;
        log.push(`${midLine ? 'in the middle of the line' : 'await every save, then'} refusals ${world.refused ? 'on' : 'off'}`);
        __testWriteRefusal(world.refused ? refusal : '');
      }],
      [1, 'delay', () => {
        const ms = pick([0, 1, 3]);
        log.push(`write delay ${ms} ms`);
        __testWriteDelay(ms);
      }],
      // The innermost of the order's scopes, or now and then the outermost with a level still
      // open in it (ended out of order in one flow).
      [1, 'commit the scope', () => {
        if (model.opened.length) end(model.opened.splice(random() < 0.25 ? 0 : -1, 1)[0], false);
      }],
      [1, 'roll back the scope', () => {
        if (model.opened.length) end(model.opened.splice(random() < 0.25 ? 0 : -1, 1)[0], true);
      }],
      [1, 'open a scope', () => {
        // A level inside the order's own scope too, at most two of its own.
        if (model.opened.length < 2) {
          const node = openScope(world, 'the order');
          if (node) model.opened.push(node);
        }
      }],
      [2, 'in a callback', async () => {
        // A callback the function registers runs where the function registered it.
        const kind = pick(Object.keys(starts));
        const action = pick(['save()', 'saveAsync awaited later']);
        const edited = random() < 0.5;
        // No save of the order may finish while the callback is waited for: the model finishes
        // saves only at the points it knows.
        await awaitAll();
        log.push(`in ${kind}:`);
        await starts[kind](() => {
          if (edited) edit();
          actions[action]();
        });
      }],
      [1, 'in the caller\'s interval', async () => {
        // A callback registered before the seed's first scope: its runs are in none of them,
        // whatever scope the record was made in.
        const action = pick(['save()', 'saveAsync awaited later', 'a customer made here']);
        await awaitAll();
        if (action === 'a customer made here') {
          const row = newRow();
          makeRow(row);
          log.push(`a customer made [${named(here())}], saved in the caller's ${hook.kind}:`);
          await hook.run(() => saveRow(row, 'the customer', 'save()'));
          check(row.record.isChanged, !stands(row), 'the customer\'s isChanged after its save()');
          return;
        }
        log.push(`in the caller's ${hook.kind}:`);
        await hook.run(() => {
          edit();
          actions[action]();
        });
      }],
      [1, 'generator', async () => {
        const driver = pick(['a coroutine runner', 'for await']);
        const opensAt = pick(['no step', 'its first step', 'a later step']);
        const rollback = random() < 0.5;
        const steps = Array.from({ length: 1 + Math.floor(random() * 3) }, () => pick(['edit', 'save()', 'saveAsync awaited at once']));
        await awaitAll();
        log.push(`a generator driven by ${driver}, a scope opened in ${opensAt}, steps ${steps.join(', ')}`);
        const who = `the order's generator (${driver})`;
        let node = null;
        if (driver === 'a coroutine runner') {
          await __awaiter(this, void 0, void 0, function* () {
            if (opensAt === 'its first step') node = openScope(world, who);
            yield null;
            if (opensAt === 'a later step') node = openScope(world, who);
            for (const step of steps) {
              const wait = step === 'edit' ? edit() : actions[step]();
              if (wait) yield wait;
            }
            if (node) end(node, rollback);
          });
        } else {
          for await (const v of (async function* () {
            if (opensAt === 'its first step') node = openScope(world, who);
            yield 0;
            if (opensAt === 'a later step') node = openScope(world, who);
            for (const step of steps) {
              const wait = step === 'edit' ? edit() : actions[step]();
              if (wait) await wait;
              yield 1;
            }
            if (node) end(node, rollback);
          })()) void v;
        }
      }],
      [1, 'child function', async () => {
        // A child async function with a scope of its own; the caller's code right after the
        // call, in the same synchronous run, shares it when it opened before its first await.
        const early = random() < 0.5;
        const rollback = random() < 0.5;
        const inner = pick(['save()', 'saveAsync awaited at once']);
        const meanwhile = pick(['nothing', 'save()', 'saveAsync awaited later']);
        const who = `the order's child function (its scope ${early ? 'before its first await' : 'after an await'})`;
        await awaitAll();
        log.push(`${who} starts`);
        const child = (async () => {
          if (!early) await null;
          const node = openScope(world, who);
          if (early) await null;
          edit();
          const wait = actions[inner]();
          if (wait) await wait;
          if (node) end(node, rollback);
        })();
        if (meanwhile !== 'nothing') {
          log.push('the caller, in the same synchronous run:');
          edit();
          actions[meanwhile]();
        }
        await child;
      }],
      [1, 'bulk import', async () => {
        const plans = Array.from({ length: 2 + Math.floor(random() * 3) }, () => ({
          opens: pick(['no scope', 'no scope', 'a scope before its first await', 'a scope after an await']),
          save: pick(['save()', 'saveAsync']),
          rollback: random() < 0.5,
        }));
        await awaitAll();
        log.push(`a bulk import of ${plans.length} customers, started with Promise.all: ` +
                 plans.map(p => `${p.save} in ${p.opens}${p.opens === 'no scope' ? '' : ` (${p.rollback ? 'rolled back' : 'committed'})`}`).join('; '));
        const rows = plans.map(() => newRow());
        await Promise.all(rows.map(async (row, i) => {
          const plan = plans[i];
          makeRow(row);
          const who = `import ${i}`;
          let node = null;
          if (plan.opens === 'a scope before its first await') node = openScope(world, who);
          await null;
          if (plan.opens === 'a scope after an await') node = openScope(world, who);
          await saveRow(row, who, plan.save);
          if (node) endScope(world, node, plan.rollback);
        }));
        check(rows.map(r => r.record.isChanged), rows.map(r => !stands(r)), 'the imported customers\' isChanged after the import');
      }],
    ];
    // An imported customer stands when its add was served in no transaction or in one that did
    // not roll back (yet).
    const stands = row => row.saved && (!row.tx || row.tx.ended !== 'rolled back');
    const total = operations.reduce((sum, [weight]) => sum + weight, 0);
    const count = 12 + Math.floor(random() * 16);
    for (let step = 0; step < count; step++) {
      let r = random() * total;
      const [, name, run] = operations.find(([weight]) => (r -= weight) < 0);
      await run();
      check(fields.map(f => o[f]), fields.map(f => model.local[f]), `the order's fields after "${name}"`);
    }

    // What a transactional server holds against what the model says it holds.
    const ids = new Set([o.id, ...lines.map(l => l.record.id)]);
    const checkServer = what => {
      const { rows, faults } = replay(ids, from);
      check(faults, [], `the server's log (${what})`);
      const order = rows.get(o.id);
      check(order ? fields.map(f => order[dbNames[f]]) : null,
            model.server.order ? fields.map(f => model.server.order[f]) : null, `the order on the server (${what})`);
      check(lines.map(l => (rows.has(l.record.id) ? rows.get(l.record.id).ITEM : null)),
            lines.map(l => (model.server.lines.has(l) ? model.server.lines.get(l) : null)),
            `the lines on the server (${what})`);
    };

    // Everything settles (the other function too, which may hold a level of the order's
    // transaction); the order's scopes end; the server holds what the model says.
    log.push('await every save and the other function, then the order\'s scopes end, then refusals off');
    await awaitAll();
    partner.stop = true;
    await partner.run.then(() => {}, () => {});
    while (model.opened.length) end(model.opened.pop(), false);
    await awaitAll();
    check(world.nodes.filter(n => n.open || n.doomed).map(n => n.who), [], 'the scopes still open at the end');
    world.refused = false;
    __testWriteRefusal('');
    checkServer('once everything settled');
    log.push(`save() [${named(here())}]`);
    o.save();
    {
      const last = { number: 0, nothing: false, calledIn: here() };
      prepare(last);
      finish(last);
    }
    check([o.isChanged, o.isModified], [false, false], 'the order after the last save');
    checkServer('after the last save');
    // The last save sent every line: each one not deleted as it reads, none deleted.
    check(lines.map(l => model.server.lines.get(l) || null), lines.map(l => (l.deleted ? null : l.item)),
          'the lines on the server at the end');
    // The imported customers: on the server exactly when they stand, reading saved then.
    if (world.rows.length) {
      const { rows, faults } = replay(new Set(world.rows.map(r => r.record.id)), from);
      check(faults, [], 'the server\'s log of the imported customers');
      check(world.rows.map(r => [rows.has(r.record.id), r.record.isChanged]), world.rows.map(r => [stands(r), !stands(r)]),
            'the imported customers on the server, and their isChanged');
      for (const r of world.rows) if (stands(r)) r.record.delete();
    }
    // The seed's order leaves the server, so that a query for a second object of it reads as
    // few rows in the thousandth seed as in the first.
    o.delete();
    o.save();
  };

  const only = __testGetEnv('QZ_RECORD_MODEL_SEED');
  // A sanitizer build runs several times slower (__testPatienceMs grows with it): fewer seeds
  // there, so the file still ends well within its ceiling.
  const slowdown = Math.max(1, __testPatienceMs / 30000);
  const count = Number(__testGetEnv('QZ_RECORD_MODEL_SEEDS') || Math.round(200 / slowdown));
  const first = Number(__testGetEnv('QZ_RECORD_MODEL_FIRST') || 1);
  const seeds = only ? [Number(only)] : Array.from({ length: count }, (_, i) => first + i);
  document = App.select().find(a => a.name === 'demo.files') || null;
  for (const seed of seeds) {
    const world = newWorld();
    const log = world.log = [];
    let partner = null;
    let hook = null;
    try {
      // The seed before left no scope open where this one starts.
      if (here()) throw new Error(`${here().who}'s scope is still open`);
      const from = lastSeq();
      const arrangement = generator(seed ^ 0x2f6b1c3d);
      // Registered by the caller before any scope of the seed opens.
      hook = elsewhere(arrangement() < 0.5 ? 'setInterval' : 'repeating Timer');
      partner = partnerOf(seed, world);
      // Both started in this synchronous run, one after the other: the one started second
      // shares a scope the first opened before its first await.
      const otherFirst = arrangement() < 0.5;
      log.push(`the ${otherFirst ? 'other' : 'order\'s'} function starts first`);
      let order;
      if (otherFirst) {
        partner.run = runPartner(partner);
        order = runSeed(seed, partner, world, hook);
      } else {
        order = runSeed(seed, partner, world, hook);
        partner.run = runPartner(partner);
      }
      // Both failures, when both failed: the other function's may be what made the order's.
      const failures = (await Promise.allSettled([order, partner.run])).filter(r => r.status === 'rejected').map(r => r.reason);
      if (failures.length) throw new Error(failures.map(e => (e && e.message) || String(e)).join('\n  and: '));
      const { rows, faults } = replay(new Set([partner.u.id, partner.d.id]), from);
      if (faults.length) throw new Error(`the other function's customer on the server: ${faults.join('; ')}`);
      const held = rows.has(partner.u.id) ? rows.get(partner.u.id).CITY : null;
      if (held !== partner.server)
        throw new Error(`the other function's customer on the server holds ${JSON.stringify(held)}, its model says ${JSON.stringify(partner.server)}`);
      if (rows.has(partner.d.id) !== partner.dStored)
        throw new Error(`the server ${partner.dStored ? 'holds no' : 'still holds the'} customer the other function deleted, its model says ${partner.dStored ? 'stored' : 'deleted'}`);
    } catch (e) {
      if (partner) {
        partner.stop = true;
        if (partner.run) await partner.run.then(() => {}, () => {});
      }
      __testWriteRefusal('');
      __testWriteTurns(refusal, '');
      __testWriteDelay(0);
      for (const node of [...world.nodes].reverse()) {
        if (!node.open && !node.doomed) continue;
        node.open = false;
        node.doomed = false;
        try {
          node.object.rollback();
        } catch (ignored) {
          // The seed's failure is the one reported.
        }
      }
      throw new Error(`seed ${seed} failed (replay: QZ_RECORD_MODEL_SEED=${seed}): ${e.message}\n` +
                      log.map((op, i) => `  ${i + 1}. ${op}`).join('\n'));
    } finally {
      if (hook) hook.stop();
      __testWriteRefusal('');
      __testWriteDelay(0);
    }
  }
  // Forty seeds or more reach every road of the first decisive end.
  const missed = Object.keys(reached).filter(road => !reached[road]);
  if (seeds.length >= 40 && missed.length)
    throw new Error(`${seeds.length} seeds never reached ${missed.join(', ')}: ${JSON.stringify(reached)}`);
})()
