// Starts the real application from a temporary copy of its folder (so config.json, tasks.json and logs/ land
// there, and the data folder under a temporary home) and drives it over WebDriver.
import {
  copyFileSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, existsSync, rmSync, writeFileSync,
} from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver } from './webdriver.mjs';

const buildDir = process.env.VD_BUILD_DIR;
if (!buildDir) throw new Error('VD_BUILD_DIR must name the build folder');

export const exeName = 'RizuviDodizEdivededir';
export { buildDir };

// The environment the application runs with under `root`: its home, data, config and cache folders and its
// temporary folder there, each made when missing.
export function applicationEnvironment(root, extraEnv = {}) {
  const home = join(root, 'home');
  const env = {
    ...process.env,
    ...extraEnv,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    TEMP: join(root, 'temp'),
    // Web processes outlive the application by a moment; with no shader cache they write nothing under root.
    MESA_SHADER_CACHE_DISABLE: 'true',
    // No accessibility bus: its daemon would outlive the application under this home.
    NO_AT_BRIDGE: '1',
  };
  for (const dir of [env.TEMP, env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) {
    mkdirSync(dir, { recursive: true });
  }
  return env;
}

// Every process whose parent chain leads to `root` (WebKit's helpers, and any tool the application started).
export function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  for (const pid of parents.keys()) {
    for (let up = parents.get(pid); up; up = parents.get(up)) {
      if (up === root) { found.push(pid); break; }
    }
  }
  return found;
}

// The descendants of `root` that the application started itself, WebKit's helpers left out.
export function toolProcesses(root) {
  return descendants(root).filter((pid) => {
    try {
      return !readlinkSync(`/proc/${pid}/exe`).includes('/webkit2gtk-');
    } catch {
      return false;
    }
  });
}

// True while the process exists and is not a zombie.
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export class Application {
  // A fresh folder and home, or those of an earlier run when `root` names it (a restart). `binary` replaces the
  // application's executable (a build of it for one test) and `extraEnv` adds to its environment. A `launcher`
  // is started in place of the executable, with the executable's path and its arguments; it must exec them.
  // Start-up ends when the page expression `ready` holds; `capabilities` add to the WebDriver session's. A fresh
  // folder gets `files` ({name: text}) beside the executable, such as a tasks.json, and then whatever else
  // `prepare(folder)` puts there (tools in 3rd).
  static async start(root = undefined, {
    binary = join(buildDir, 'src', exeName), extraEnv = {}, launcher, capabilities = {}, files = {},
    ready = 'window.__APP__ && document.readyState === "complete"', prepare = () => {},
  } = {}) {
    const fresh = root === undefined;
    root ??= mkdtempSync(join(tmpdir(), 'vd-e2e-'));
    const folder = join(root, 'app');
    if (fresh) {
      mkdirSync(folder);
      mkdirSync(join(root, 'home'));
      copyFileSync(binary, join(folder, exeName));
      for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
      prepare(folder);
    }
    const env = applicationEnvironment(root, extraEnv);
    const driver = await Driver.start(env);
    const app = new Application(root, folder, driver);
    try {
      const executable = join(folder, exeName);
      app.session = launcher === undefined
        ? await driver.newSession(executable, ['--automation'], capabilities)
        : await driver.newSession(launcher, [executable, '--automation'], capabilities);
      await app.session.waitForPage(ready);
    } catch (error) {
      await app.stop();
      throw error;
    }
    return app;
  }

  constructor(root, folder, driver) {
    this.root = root;
    this.folder = folder;
    this.driver = driver;
  }

  // Invokes a command in the page: {value} when it resolves, {rejected} when it fails.
  invoke(command, args) {
    return this.session.run('return await __APP__.core.invoke(arguments[0], arguments[1]);', command, args);
  }

  log() {
    const path = join(this.folder, 'logs', 'app.log');
    return existsSync(path) ? readFileSync(path, 'utf8') : '';
  }

  // Process ids of every running copy of the application started from this test's folder.
  processes() {
    const binary = join(this.folder, exeName);
    const found = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (readlinkSync(`/proc/${entry}/exe`) === binary) found.push(Number(entry));
      } catch {
        // Gone, or not ours to look at.
      }
    }
    return found;
  }

  // Waits until the application has ended on its own.
  async waitForExit(timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    while (this.processes().length > 0) {
      if (Date.now() > deadline) return false;
      await delay(50);
    }
    return true;
  }

  async stop() {
    if (this.session) await this.session.end();
    if (!(await this.waitForExit())) {
      for (const pid of this.processes()) process.kill(pid, 'SIGKILL');
      await this.waitForExit();
    }
    await this.driver.stop();
  }

  remove() {
    rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
