'use strict';
// Start-up of the page against the stand-in bridge: markers, listeners, locale seeding, themes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, startHarness, callsOf, saveScreenshot } = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const bodyData = (page) => page.evaluate(() => Object.assign({}, document.body.dataset));
const rootTheme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const storageOf = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const navLabels = (page) => page.$$eval('.nav-item .nav-label', (nodes) => nodes.map((n) => n.textContent));

test('a clean start binds the bridge, registers the five listeners in order and reports ready', async () => {
  const page = await harness.newPage();
  const data = await bodyData(page);
  assert.equal(data.appReady, 'true');
  assert.equal(data.bridgeReady, 'true');
  assert.equal(data.view, 'home');
  assert.equal(data.appInitError, undefined);
  assert.deepEqual(await page.evaluate(() => window.__standIn.state.listened),
    ['capture-updated', 'download-progress', 'task-media-info', 'task-completed', 'task-failed']);
  assert.ok(await page.isHidden('#init-status-bar'));
  assert.deepEqual(page.pageErrors, []);
  for (const name of ['__bootstrapWaitForBridge', '__onViewChanged', '__probeVideo', '__analyzeUrlList',
    '__showAnalyzingIndicator', '__hideAnalyzingIndicator', '__applyProbeResult', '__applyProbeError',
    '__populateQualityOptions']) {
    assert.equal(await page.evaluate((n) => typeof window[n], name), 'function', name);
  }
});

test('only the internal interface: commands still work, live events are off', async () => {
  const page = await harness.newPage({ interfaces: 'internal' });
  assert.equal((await bodyData(page)).appReady, 'true');
  assert.ok((await callsOf(page, 'get_tasks')).length >= 1);
  assert.deepEqual(await page.evaluate(() => window.__standIn.state.listened), []);
});

test('a refused listener registration stops the later ones and leaves the page partly ready', async () => {
  const page = await harness.newPage({ failListen: 'task-media-info' });
  const data = await bodyData(page);
  assert.equal(data.appReady, 'partial');
  assert.equal(data.appInitError, 'listen refused for task-media-info');
  assert.deepEqual(await page.evaluate(() => window.__standIn.state.listened),
    ['capture-updated', 'download-progress']);
  assert.ok(await page.isVisible('#init-status-bar'));
  assert.equal(await page.textContent('#init-status-message'),
    'Some features may not work. You can retry or restart the app. (listen refused for task-media-info)');
  assert.ok(await page.evaluate(() => document.body.classList.contains('has-init-status')));
  await saveScreenshot(page, 'startup-partial');

  await page.click('#init-status-retry');
  await page.waitForFunction(() => window.__standIn.callsOf('take_pending_ui_locale').length === 2);
  await page.waitForSelector('#init-status-bar:not(.hidden)');
  assert.deepEqual(await page.evaluate(() => window.__standIn.state.listened),
    ['capture-updated', 'download-progress'], 'a retry registers no listener again');

  await page.click('#init-status-dismiss');
  assert.ok(await page.isHidden('#init-status-bar'));
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('has-init-status'))));
});

test('the bridge appearing late still starts the page', async () => {
  const page = await harness.newPage({ appearAfterMs: 400 });
  assert.equal((await bodyData(page)).appReady, 'true');
});

test('locale seeding: pending choice, then local storage, then the preferred locale', async () => {
  const cases = [
    {
      name: 'pending zh wins over storage en and is written to the settings',
      answers: { take_pending_ui_locale: { value: 'zh' } },
      storage: { locale: 'en' },
      lang: 'zh', asksPreferred: false, saved: 'zh',
    },
    {
      name: 'storage zh without a pending choice is not written',
      answers: { get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, { language: 'en' }) } },
      storage: { locale: 'zh' },
      lang: 'zh', asksPreferred: false, saved: null,
    },
    {
      name: 'a failing pending read falls through to the preferred locale',
      answers: { take_pending_ui_locale: { error: 'disk trouble' }, get_preferred_locale: { value: 'zh' } },
      storage: {},
      lang: 'zh', asksPreferred: true, saved: 'zh',
    },
    {
      name: 'preferred en already in the settings writes nothing',
      answers: {},
      storage: {},
      lang: 'en', asksPreferred: true, saved: null,
    },
    {
      name: 'an unknown pending value and a failing preferred read leave English',
      answers: { take_pending_ui_locale: { value: 'fr' }, get_preferred_locale: { error: 'no locale' } },
      storage: {},
      lang: 'en', asksPreferred: true, saved: null,
    },
  ];
  for (const c of cases) {
    const page = await harness.newPage({ answers: c.answers, storage: c.storage });
    await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
    const calls = await callsOf(page);
    assert.equal(calls[0].cmd, 'take_pending_ui_locale', c.name);
    assert.equal(calls.some((call) => call.cmd === 'get_preferred_locale'), c.asksPreferred, c.name);
    assert.equal(await page.evaluate(() => currentLang), c.lang, c.name);
    assert.equal(await storageOf(page, 'locale'), c.lang, c.name);
    const saves = calls.filter((call) => call.cmd === 'save_settings');
    if (c.saved) {
      assert.equal(saves.length, 1, c.name);
      assert.equal(saves[0].args.newConfig.language, c.saved, c.name);
      assert.deepEqual(Object.keys(saves[0].args.newConfig), Object.keys(DEFAULT_SETTINGS), c.name);
    } else {
      assert.equal(saves.length, 0, c.name);
    }
    const expected = c.lang === 'zh' ? ['首页', '任务库', '浏览器', '设置'] : ['Home', 'Tasks', 'Browser', 'Settings'];
    assert.deepEqual(await navLabels(page), expected, c.name);
  }
});

test('stored locale zh outlasts a settings record in English', async () => {
  const page = await harness.newPage({ storage: { locale: 'zh' } });
  await page.waitForFunction(() => window.__standIn.callsOf('get_settings').length >= 1
    && window.__standIn.state.calls.every((call) => call.settled));
  assert.equal(await page.evaluate(() => currentLang), 'zh');
  assert.equal(await page.getAttribute('#url-input', 'placeholder'), '粘贴视频链接（哔哩哔哩、AcFun、抖音、优酷、M3U8/MP4...）');
  assert.equal((await page.textContent('#probe-btn')).trim(), '解析');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  assert.equal(await page.textContent('[data-lang-check="zh"]'), '✓');
  assert.equal(await page.textContent('[data-lang-check="en"]'), '');
});

test('the theme: stored value before the first paint, then the one in the settings', async () => {
  const cases = [
    { storage: { 'app-theme': 'dark' }, theme: 'dark', first: 'dark', final: 'dark' },
    { storage: { 'app-theme': 'dark' }, theme: 'light', first: 'dark', final: 'light' },
    { storage: { 'app-theme': 'Dark' }, theme: null, first: 'light', final: 'light' },
    { storage: { 'app-theme': 'blue' }, theme: 'dark', first: 'light', final: 'dark' },
    { storage: {}, theme: 'light', first: 'light', final: 'light' },
  ];
  for (const c of cases) {
    const settingsAnswer = { defer: true };
    const page = await harness.newPage({ answers: { get_settings: settingsAnswer }, storage: c.storage });
    assert.equal(await rootTheme(page), c.first, JSON.stringify(c));
    const pending = (await callsOf(page, 'get_settings')).filter((call) => !call.settled);
    for (const call of pending) {
      await page.evaluate(([i, v]) => window.__standIn.resolveCall(i, v),
        [call.index, Object.assign({}, DEFAULT_SETTINGS, { theme: c.theme })]);
    }
    await page.waitForFunction((want) => document.documentElement.getAttribute('data-theme') === want, c.final);
    assert.equal(await storageOf(page, 'app-theme'), c.final, JSON.stringify(c));
    assert.equal(await page.textContent(`[data-theme-check="${c.final}"]`), '✓');
  }
});

test('the themes paint with their own colours', async () => {
  const page = await harness.newPage({ storage: { 'app-theme': 'dark' },
    answers: { get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, { theme: 'dark' }) } } });
  const colours = () => page.evaluate(() => ({
    body: getComputedStyle(document.body).backgroundColor,
    sidebar: getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));
  assert.deepEqual(await colours(), { body: 'rgb(15, 15, 20)', sidebar: 'rgb(22, 22, 30)', scheme: 'dark' });
  await page.evaluate(() => setTheme('light'));
  assert.deepEqual(await colours(), { body: 'rgb(245, 246, 248)', sidebar: 'rgb(255, 255, 255)', scheme: 'light' });
});

test('the sidebar switches views and marks the body', async () => {
  const page = await harness.newPage();
  const before = (await callsOf(page, 'get_tasks')).length;
  await page.click('.nav-item[data-view="tasks"]');
  assert.equal((await bodyData(page)).view, 'tasks');
  assert.ok(await page.evaluate(() => document.getElementById('view-tasks').classList.contains('active')));
  assert.ok(!(await page.evaluate(() => document.getElementById('view-home').classList.contains('active'))));
  assert.equal(await page.evaluate(() => currentView), 'tasks');
  await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, before);

  const settingsLoads = (await callsOf(page, 'get_settings')).length;
  await page.click('.nav-item[data-view="settings"]');
  await page.waitForFunction((n) => window.__standIn.callsOf('get_settings').length > n, settingsLoads);

  await page.evaluate(() => switchView('nowhere'));
  assert.equal((await bodyData(page)).view, 'settings');
  await page.click('.nav-item[data-view="home"]');
  assert.ok(await page.isVisible('#url-input'));
});
