// An independent DevTools client (chrome-remote-interface) against the debugger endpoint of a
// small host program: discovery, one script per evaluation, a URL breakpoint with one location,
// pausing and resuming, closing, closing while paused, and the client's default mode, which asks
// for "/json/protocol". Usage: node client.js <path of the debug host>
'use strict';
const { spawn } = require('child_process');
const CDP = require('chrome-remote-interface');

const hostPath = process.argv[2];
const BREAK_LINE = 2;  // "  ticks += 1;" in app/main.js
const MAIN_URL = /app\/main\.js$/;

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took more than ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Starts the host; resolves with its port and a way to wait for its next tick.
function startHost() {
  const child = spawn(hostPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffer = '';
  let lastTick = 0;
  const tickWaiters = [];
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the host ended early (${code})`)));
    child.stdout.on('data', (chunk) => {
      buffer += chunk.toString();
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const port = /^PORT (\d+)$/.exec(line);
        if (port) {
          resolve({
            child,
            port: Number(port[1]),
            ticks: () => lastTick,
            nextTickAfter: (n) => new Promise((done) => tickWaiters.push({ n, done })),
          });
        }
        const tick = /^TICK (\d+)$/.exec(line);
        if (tick) {
          lastTick = Number(tick[1]);
          for (let i = tickWaiters.length - 1; i >= 0; --i) {
            if (lastTick > tickWaiters[i].n) {
              tickWaiters[i].done(lastTick);
              tickWaiters.splice(i, 1);
            }
          }
        }
      }
    });
  });
}

const results = [];
async function check(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  }
}

function assert(condition, text) {
  if (!condition) throw new Error(text);
}

async function connect(host) {
  return withTimeout(CDP({ host: '127.0.0.1', port: host.port, local: true }), 30000, 'connect');
}

// Enables the debugger, sets the breakpoint and waits for the program to stop there. The pause
// is listened for before the breakpoint is set: the pause may come in the same read as the
// breakpoint's answer, and the client hands both over before a listener added after that
// answer exists, so such a listener would wait for a second pause that never comes.
async function pauseAtBreakpoint(client, parsed) {
  const { Debugger } = client;
  if (parsed) Debugger.scriptParsed((p) => parsed.push(p));
  const pause = withTimeout(Debugger.paused(), 30000, 'the pause');
  await Debugger.enable();
  const bp = await Debugger.setBreakpointByUrl({ lineNumber: BREAK_LINE, urlRegex: MAIN_URL.source });
  const paused = await pause;
  return { bp, paused };
}

(async () => {
  const host = await startHost();
  try {
    await check('a local-mode client attaches, breaks once, resumes and closes', async () => {
      const client = await connect(host);
      const parsed = [];
      const { bp, paused } = await pauseAtBreakpoint(client, parsed);
      const main = parsed.filter((p) => MAIN_URL.test(p.url));
      assert(main.length === 1, `app/main.js was parsed ${main.length} times`);
      assert(bp.locations.length === 1, `the breakpoint has ${bp.locations.length} locations`);
      const top = paused.callFrames[0];
      assert(top.location.lineNumber === BREAK_LINE, `paused on line ${top.location.lineNumber}`);
      assert(top.functionName === 'tick', `paused in ${top.functionName}`);
      await client.Debugger.removeBreakpoint({ breakpointId: bp.breakpointId });
      await client.Debugger.resume();
      const before = host.ticks();
      await withTimeout(host.nextTickAfter(before), 30000, 'the next tick after resuming');
      const started = Date.now();
      await withTimeout(client.close(), 30000, 'close()');
      // A close that waited for the endpoint to give up on the session would take its whole
      // limit; five seconds leave room for a busy machine.
      assert(Date.now() - started < 5000, 'close() was slow');
    });

    await check('closing while paused lets the program run on', async () => {
      const client = await connect(host);
      await pauseAtBreakpoint(client, null);
      const before = host.ticks();
      await withTimeout(client.close(), 30000, 'close() while paused');
      await withTimeout(host.nextTickAfter(before), 30000, 'the program running on');
    });

    await check('the default mode, which asks for /json/protocol, is refused at once', async () => {
      const started = Date.now();
      let failed = false;
      try {
        const client = await withTimeout(CDP({ host: '127.0.0.1', port: host.port }), 30000, 'CDP()');
        await client.close();
      } catch (e) {
        failed = !/took more than/.test(String(e));
      }
      assert(failed, 'CDP() did not reject');
      // Refused at once, not after a time-out of the endpoint or the client: five seconds leave
      // room for a busy machine.
      assert(Date.now() - started < 5000, 'CDP() took more than 5 s to reject');
    });
  } finally {
    host.child.removeAllListeners('exit');
    host.child.stdin.end();
    host.child.kill();
  }
  const passed = results.filter((r) => r[1]).length;
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exit(passed === results.length ? 0 : 1);
})().catch((e) => {
  console.log(`FAIL ${e && e.stack ? e.stack : e}`);
  process.exit(1);
});
