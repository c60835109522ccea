// Generator steps in every context the engine makes, not only the script's own: a context of the
// vm module and a worker thread's isolate (where no scope is ever open) step generators and async
// generators as the engine does, while the script's own context has a scope open.
(async () => {
  const scope = new TransactionScope();
  const vm = await import('vm');
  eq(vm.runInNewContext('function* g() { yield 1; yield 2; } ' +
                        '[...g()].join(",") + " " + (async function* () {}).constructor.name'),
     '1,2 AsyncGeneratorFunction', 'generators of a vm context');
  const { Worker } = await import('worker_threads');
  const told = await new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort } = require('worker_threads');
      function* g() { yield 4; yield 5; }
      (async () => {
        const seen = [...g()];
        for await (const v of (async function* () { yield 6; await null; yield 7; })()) seen.push(v);
        parentPort.postMessage(seen.join(','));
      })();`, { eval: true });
    worker.on('message', resolve);
    worker.on('error', reject);
  });
  eq(told, '4,5,6,7', 'generators of a worker thread');
  scope.commit();
})()
