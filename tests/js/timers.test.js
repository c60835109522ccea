// Script timers: a 250 ms timer ticks about every 300 ms (the worker counts in steps of 100 ms
// and the next period starts after the tick), on the main thread with the timer as `this`; none
// after stop or clear; a cleared timer cannot start again; interval 0 never ticks; an exception
// its function throws reaches the script's own uncaughtException listener.
(async () => {
  const ticks = [];
  let self;
  const timer = new Timer(250, function () {
    ticks.push({ at: Date.now(), main: __testOnMainThread() });
    self = this;
  });
  await sleep(400);
  eq(ticks.length, 0, 'a new timer is stopped');
  timer.start();
  while (ticks.length < 6) await sleep(20);
  timer.stop();
  // No tick comes early. A busy machine can hold a tick back (the worker's steps and the way
  // to the main thread both stretch), which lengthens a gap but never shortens one: the
  // shortest gap shows the period, bounded at ten times it so that only a wrong period fails.
  const gaps = ticks.slice(1).map((t, i) => t.at - ticks[i].at);
  eq(gaps.every(gap => gap >= 280), true, `no period under 300 ms (${gaps})`);
  eq(Math.min(...gaps) < 3000, true, `a period of about 300 ms (${gaps})`);
  eq(ticks.every(t => t.main), true, 'ticks run on the main thread');
  eq(self, timer, 'the timer is this');

  const stopped = ticks.length;
  await sleep(700);
  eq(ticks.length, stopped, 'no tick after stop');

  timer.start();
  while (ticks.length < stopped + 1) await sleep(20);
  timer.clear();
  const cleared = ticks.length;
  await sleep(700);
  eq(ticks.length, cleared, 'no tick after clear');
  throwsMsg(() => timer.start(), 'Timer is already cleared, therefeore cannot be started.');
  timer.stop();
  timer.clear();

  // An exception escaping the function reaches the script's own uncaughtException listener with
  // its origin, as one escaping a setInterval's does, and the timer goes on ticking.
  const seen = [];
  const listener = (error, origin) => seen.push(`${error.message} ${origin}`);
  process.on('uncaughtException', listener);
  let thrown = 0;
  const failing = new Timer(100, function () {
    if (++thrown <= 2) throw new Error(`tick ${thrown}`);
    this.clear();
  });
  failing.start();
  while (thrown < 3) await sleep(20);
  process.off('uncaughtException', listener);
  eq(seen.join(), 'tick 1 uncaughtException,tick 2 uncaughtException', 'the listener takes each');
  throwsMsg(() => failing.start(), 'Timer is already cleared, therefeore cannot be started.');

  let zero = 0;
  const idle = new Timer(0, () => ++zero);
  idle.start();
  await sleep(400);
  idle.clear();
  eq(zero, 0, 'interval 0 never ticks');
})()
