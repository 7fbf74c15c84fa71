// The programs a browser test starts: the stream writer, pidmeter-serve
// under the demux emulator (as tests/e2e/serve_e2e_test.cpp starts it), and
// waiting for them.
import {execFileSync, spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

// How long a wait lasts before the test fails: a busy machine is slow.
export const PATIENCE_MS = 30000;

// A port that nothing listens on now: the kernel's choice for port 0.
export function freePort() {
  return new Promise((done, fail) => {
    const server = net.createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => done(port));
    });
  });
}

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Calls `check` every `every` ms until it gives a true value, which it
// returns; fails after `patience` ms, saying what it waited for.
export async function waitFor(what, check, patience = PATIENCE_MS, every = 100) {
  const until = Date.now() + patience;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error('waited ' + patience + ' ms for ' + what);
    await sleep(every);
  }
}

// Writes `seconds` of the writer's stream into `file` and returns its plan:
// every PID's rate in kbit/s (its packets over the stream's length).
export function writeStream(writer, file, seconds, muxRate, extra) {
  const plan = execFileSync(writer, ['-o', file, '--mux-rate', String(muxRate), '--seconds',
                                     String(seconds), '--tables', ...extra], {encoding: 'utf8'});
  const rates = new Map();
  for (const m of plan.matchAll(/^pid (\d+) payload \d+ packets (\d+)$/gm)) {
    rates.set(Number(m[1]), (Number(m[2]) * 188 * 8) / 1000 / seconds);
  }
  return rates;
}

// pidmeter-serve on 127.0.0.1:`port` with the emulator's `config`, its
// standard error and the emulator's call record in `dir`.
export function startServe(serve, emulator, dir, port, config, tuners = ['0', '0']) {
  const conf = path.join(dir, 'demux.conf');
  const log = path.join(dir, 'calls.log');
  fs.writeFileSync(conf, config);
  fs.writeFileSync(log, '');
  const child = spawn(serve, ['-l', '127.0.0.1:' + port, ...tuners], {
    env: {...process.env, LD_PRELOAD: emulator, DEMUX_EMU_CONFIG: conf, DEMUX_EMU_LOG: log},
    stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'serve.err'), 'w')],
  });
  child.on('error', (error) => {
    child.failure = error;  // it did not start
  });
  // The emulator's record; fails once the program has ended.
  child.callLog = () => {
    if (child.failure || child.exitCode !== null) {
      throw new Error(serve + ' ended: ' + (child.failure || 'status ' + child.exitCode));
    }
    return fs.readFileSync(log, 'utf8');
  };
  return child;
}

// Ends `child` (SIGTERM, then SIGKILL) unless it has; its exit code.
export async function stop(child) {
  if (!child || child.pid === undefined) return -1;
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  const code = await exited;
  clearTimeout(timer);
  return code;
}
