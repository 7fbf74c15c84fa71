// Debian's chromium, headless, driven through chromedriver's WebDriver HTTP
// API on the loopback address; its profile in a directory of its own.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {freePort, waitFor} from './processes.mjs';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHROMEDRIVER = process.env.CHROMEDRIVER || '/usr/bin/chromedriver';

export class Browser {
  // Starts chromedriver and a browser session of the given window size.
  static async start(dir, width, height) {
    const browser = new Browser();
    browser.port = await freePort();
    // A process group of its own: the browser it starts goes with it.
    browser.driver = spawn(CHROMEDRIVER, ['--port=' + browser.port, '--allowed-ips=127.0.0.1'], {
      stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'chromedriver.err'), 'w')],
      detached: true,
    });
    try {
      await browser.startSession(dir, width, height);
    } catch (error) {
      await browser.stop();
      throw error;
    }
    return browser;
  }

  // chromedriver up, then the session with its own profile directory.
  async startSession(dir, width, height) {
    await waitFor('chromedriver to listen', async () => {
      try {
        return (await fetch(this.url('/status'))).ok;
      } catch {
        return false;
      }
    });
    const profile = fs.mkdtempSync(path.join(dir, 'profile-'));
    const answer = await this.call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'chrome',
          'goog:chromeOptions': {
            binary: CHROMIUM,
            args: ['--headless=new', '--no-sandbox', '--user-data-dir=' + profile,
                   '--window-size=' + width + ',' + height, '--disable-gpu',
                   '--no-first-run', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--hide-scrollbars'],
          },
          'goog:loggingPrefs': {browser: 'ALL', performance: 'ALL'},
        },
      },
    });
    this.session = answer.sessionId;
  }

  url(tail) {
    return 'http://127.0.0.1:' + this.port + tail;
  }

  async call(method, tail, body) {
    const reply = await fetch(this.url(tail), {
      method,
      headers: {'Content-Type': 'application/json'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await reply.json();
    if (!reply.ok) throw new Error(method + ' ' + tail + ': ' + JSON.stringify(answer.value));
    return answer.value;
  }

  command(method, tail, body) {
    return this.call(method, '/session/' + this.session + tail, body);
  }

  open(address) {
    return this.command('POST', '/url', {url: address});
  }

  // Runs `fn` (a function's source) in the page with `args`; its result.
  run(fn, ...args) {
    return this.command('POST', '/execute/sync', {script: 'return (' + fn + ')(...arguments)', args});
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  setSize(width, height) {
    return this.command('POST', '/window/rect', {width, height});
  }

  // A DevTools command (`Emulation.setEmulatedMedia`, ...).
  devtools(cmd, params) {
    return this.command('POST', '/goog/cdp/execute', {cmd, params});
  }

  // Presses and releases each key (WebDriver's code points: "\uE004" is Tab).
  keys(...keys) {
    const actions = keys.flatMap((value) => [{type: 'keyDown', value}, {type: 'keyUp', value}]);
    return this.command('POST', '/actions', {actions: [{type: 'key', id: 'keyboard', actions}]});
  }

  // The entries of the log `type` ("browser": the console; "performance":
  // the DevTools events) since the last call.
  log(type) {
    return this.command('POST', '/se/log', {type});
  }

  async stop() {
    if (this.session) {
      try {
        await this.command('DELETE', '');
      } catch {
        // the browser went already; the driver goes below
      }
    }
    if (this.driver && this.driver.exitCode === null && this.driver.signalCode === null) {
      const exited = new Promise((done) => this.driver.once('exit', done));
      process.kill(-this.driver.pid, 'SIGTERM');
      await exited;
    }
    try {
      process.kill(-this.driver.pid, 'SIGKILL');  // what of the browser is left
    } catch {
      // nothing was
    }
  }
}
