// A small WebDriver client for WebKitWebDriver, driving the real application started with --automation.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as delay } from 'node:timers/promises';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const result = await condition();
    if (result) return result;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

export class Driver {
  static async start(env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env, stdio: ['ignore', 'inherit', 'inherit'],
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor(async () => {
      try {
        return (await fetch(`${driver.base}/status`)).ok;
      } catch {
        return false;
      }
    }, 20000, 'WebKitWebDriver');
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
      error.webdriver = answer.value;
      throw error;
    }
    return answer.value;
  }

  // `capabilities` adds to the session's capabilities (such as pageLoadStrategy).
  async newSession(binary, args, capabilities = {}) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args }, ...capabilities } },
    });
    return new Session(this, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await exited;
    }
  }
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  path(rest) {
    return `/session/${this.id}${rest}`;
  }

  // Runs `body` in the page as an async function; its resolved value comes back, a rejection comes back as
  // {rejected: reason}.
  async run(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (async (...a) => { ${body} })(...args))
        .then((value) => done({ value: value === undefined ? null : value }),
              (reason) => done({ rejected: reason === undefined ? null : (typeof reason === 'string' ? reason : String(reason)) }));`;
    return this.driver.request('POST', this.path('/execute/async'), { script, args });
  }

  async waitForPage(condition, timeoutMs = 20000) {
    return waitFor(async () => {
      try {
        const answer = await this.run(`return Boolean(${condition});`);
        return answer.value === true;
      } catch {
        return false;
      }
    }, timeoutMs, condition);
  }

  async navigate(url) {
    return this.driver.request('POST', this.path('/url'), { url });
  }

  async url() {
    return this.driver.request('GET', this.path('/url'));
  }

  // The element the CSS `selector` finds first, as the reference other commands take.
  async findElement(selector) {
    const found = await this.driver.request('POST', this.path('/element'), { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  async clickElement(element) {
    return this.driver.request('POST', this.path(`/element/${element}/click`), {});
  }

  // Presses and releases each key in turn (WebDriver key values, such as '\uE00F' for PageDown).
  async pressKeys(...keys) {
    const actions = keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
    await this.driver.request('POST', this.path('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  // The window's page as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.driver.request('GET', this.path('/screenshot')), 'base64');
  }

  async closeWindow() {
    return this.driver.request('DELETE', this.path('/window'));
  }

  async end() {
    try {
      await this.driver.request('DELETE', this.path(''));
    } catch {
      // The application may already have gone with its last window.
    }
  }
}
