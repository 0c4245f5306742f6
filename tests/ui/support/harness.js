'use strict';
// Serves ui/ from 127.0.0.1, drives Debian's Chromium through playwright-core and puts the stand-in bridge
// into every page before the page's own scripts.

const fs = require('node:fs');
const fsp = require('node:fs/promises');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { installStandInBridge } = require('./stand_in_bridge');

const REPO = path.resolve(__dirname, '..', '..', '..');
const UI_DIR = path.join(REPO, 'ui');
const SCREENSHOT_DIR = path.join(REPO, 'test-results', 'ui');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

const DEFAULT_SETTINGS = {
  download_dir: '/home/user/Downloads',
  max_concurrent: 2,
  max_quality: 'best',
  gpu_transcode: false,
  auto_classify: false,
  language: 'en',
  theme: 'light',
  max_retries: 3,
  speed_limit: null,
  proxy: null,
  cookies_from_browser: null,
  cookies_file: null,
  download_subtitles: false,
  subtitle_langs: 'en.*,zh.*',
  sync_endpoint: null,
};

function defaultAnswers() {
  return {
    take_pending_ui_locale: { value: null },
    get_preferred_locale: { value: 'en' },
    get_tasks: { value: [] },
    get_settings: { value: DEFAULT_SETTINGS },
    save_settings: { value: null },
    cancel_probe: { value: null },
  };
}

function startStaticServer() {
  const server = http.createServer(async (req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const file = path.resolve(UI_DIR, `.${urlPath === '/' ? '/index.html' : urlPath}`);
    if (!file.startsWith(UI_DIR + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await fsp.readFile(file);
      res.writeHead(200, {
        'Content-Type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`${name} is not on PATH (scripts/setup installs it)`);
}

// One browser and one server per test file; each page gets a fresh context (its own storage). Playwright starts
// the browser with a new temporary profile.
async function startHarness() {
  const server = await startStaticServer();
  const browser = await chromium.launch({
    executablePath: findOnPath('chromium'),
    headless: true,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  const baseUrl = `http://127.0.0.1:${server.address().port}/`;
  return {
    baseUrl,
    async newPage(options) {
      return openPage(browser, baseUrl, options || {});
    },
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

async function openPage(browser, baseUrl, options) {
  const context = await browser.newContext({ viewport: options.viewport || { width: 1100, height: 720 } });
  const page = await context.newPage();
  const answers = Object.assign(defaultAnswers(), options.answers || {});
  const storage = options.storage || {};
  await page.addInitScript(({ seed }) => {
    if (sessionStorage.getItem('seeded')) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.clear();
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  }, { seed: storage });
  await page.addInitScript(installStandInBridge, {
    answers,
    failListen: options.failListen || null,
    interfaces: options.interfaces || 'both',
    appearAfterMs: options.appearAfterMs || 0,
    dialogAnswers: options.dialogAnswers || null,
    openerFails: options.openerFails === true,
  });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.pageErrors = errors;
  if (options.beforeGoto) await options.beforeGoto(page);
  await page.goto(baseUrl, { waitUntil: options.waitUntil || 'load' });
  if (options.waitReady !== false) await page.waitForSelector('body[data-app-ready]', { state: 'attached' });
  return page;
}

function callsOf(page, cmd) {
  return page.evaluate((name) => window.__standIn.callsOf(name), cmd || null);
}

async function waitForCalls(page, cmd, count) {
  await page.waitForFunction(([name, n]) => window.__standIn.callsOf(name).length >= n, [cmd, count]);
  return callsOf(page, cmd);
}

function resolveCall(page, index, value) {
  return page.evaluate(([i, v]) => window.__standIn.resolveCall(i, v), [index, value === undefined ? null : value]);
}

function rejectCall(page, index, text) {
  return page.evaluate(([i, v]) => window.__standIn.rejectCall(i, v), [index, text]);
}

function emit(page, name, payload) {
  return page.evaluate(([n, p]) => window.__standIn.emit(n, p), [name, payload]);
}

function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (nodes) => nodes.map((n) => n.textContent));
}

async function saveScreenshot(page, name) {
  await fsp.mkdir(SCREENSHOT_DIR, { recursive: true });
  // Transitions are finished first, so a theme switched just before is drawn whole.
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), animations: 'disabled' });
}

module.exports = {
  DEFAULT_SETTINGS,
  startStaticServer,
  findOnPath,
  UI_DIR,
  startHarness,
  callsOf,
  waitForCalls,
  resolveCall,
  rejectCall,
  emit,
  toastTexts,
  saveScreenshot,
};
