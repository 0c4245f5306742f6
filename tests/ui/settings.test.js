'use strict';
// The Settings view: the form from get_settings, the record that save_settings gets, the pickers and sync actions.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, toastTexts, saveScreenshot,
} = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const STORED = {
  download_dir: '/home/user/Videos',
  max_concurrent: 4,
  max_quality: '1080p',
  gpu_transcode: true,
  auto_classify: false,
  language: 'en',
  theme: 'dark',
  max_retries: 7,
  speed_limit: '2M',
  proxy: 'http://127.0.0.1:7890',
  cookies_from_browser: 'firefox',
  cookies_file: '/home/user/cookies.txt',
  download_subtitles: true,
  subtitle_langs: 'en.*',
  sync_endpoint: 'http://127.0.0.1:9/bundle',
};

const KEYS = ['download_dir', 'proxy', 'cookies_from_browser', 'cookies_file', 'max_concurrent', 'max_quality',
  'gpu_transcode', 'auto_classify', 'theme', 'language', 'max_retries', 'speed_limit', 'download_subtitles',
  'subtitle_langs', 'sync_endpoint'];

async function openSettings(options) {
  const opts = options || {};
  const page = await harness.newPage(Object.assign({}, opts, {
    answers: Object.assign({ get_settings: { value: opts.settings || STORED } }, opts.answers || {}),
  }));
  await page.click('.nav-item[data-view="settings"]');
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  return page;
}

function formValues(page) {
  return page.evaluate(() => {
    const value = (id) => document.getElementById(id).value;
    const on = (id) => document.getElementById(id).checked;
    return {
      path: value('setting-path'), proxy: value('setting-proxy'), browser: value('setting-cookies-browser'),
      cookies: value('setting-cookies-file'), concurrent: value('setting-concurrent'), quality: value('setting-quality'),
      subtitles: on('setting-subtitles'), langs: value('setting-subtitle-langs'), endpoint: value('setting-sync-endpoint'),
      gpu: on('setting-gpu'), classify: on('setting-classify'), theme: value('setting-theme'),
      language: value('setting-language'),
    };
  });
}

async function saveAndTakeRecord(page) {
  const before = (await callsOf(page, 'save_settings')).length;
  await page.click('#save-settings');
  const calls = await waitForCalls(page, 'save_settings', before + 1);
  return calls[before].args.newConfig;
}

test('get_settings fills the form, applies the theme and the Home quality; saving sends the 15 keys in order', async () => {
  const page = await openSettings();
  assert.deepEqual(await formValues(page), {
    path: '/home/user/Videos', proxy: 'http://127.0.0.1:7890', browser: 'firefox', cookies: '/home/user/cookies.txt',
    concurrent: '4', quality: '1080p', subtitles: true, langs: 'en.*', endpoint: 'http://127.0.0.1:9/bundle',
    gpu: true, classify: false, theme: 'dark', language: 'en',
  });
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.inputValue('#quality-select'), '1080p');
  await saveScreenshot(page, 'settings-dark-1100');

  const record = await saveAndTakeRecord(page);
  assert.deepEqual(Object.keys(record), KEYS);
  assert.deepEqual(record, Object.assign({}, STORED, { max_retries: 3, speed_limit: null }),
    'retries and the rate limit are always 3 and null');
});

test('values the lists do not offer show no selection and are saved as the defaults', async () => {
  const page = await openSettings({ settings: Object.assign({}, STORED, {
    max_concurrent: 3, cookies_from_browser: 'opera', proxy: null, cookies_file: null, sync_endpoint: null,
    subtitle_langs: null, download_subtitles: null, gpu_transcode: null,
  }) });
  const shown = await formValues(page);
  assert.deepEqual([shown.concurrent, shown.browser, shown.proxy, shown.cookies, shown.endpoint, shown.langs],
    ['', '', '', '', '', '']);
  assert.deepEqual([shown.subtitles, shown.gpu], [false, false]);
  assert.equal(await page.$eval('#setting-concurrent', (s) => s.selectedIndex), -1);
  const record = await saveAndTakeRecord(page);
  assert.deepEqual([record.max_concurrent, record.cookies_from_browser, record.proxy, record.cookies_file,
    record.sync_endpoint, record.subtitle_langs, record.download_subtitles, record.gpu_transcode],
  [1, null, null, null, null, 'en.*,zh.*', false, false]);
});

test('saving sends what was typed, untrimmed, and then applies language, theme and default quality', async () => {
  const page = await openSettings({ settings: DEFAULT_SETTINGS });
  await page.fill('#setting-proxy', ' socks5://127.0.0.1:1080 ');
  await page.fill('#setting-cookies-file', '');
  await page.selectOption('#setting-cookies-browser', 'chrome');
  await page.selectOption('#setting-concurrent', '8');
  await page.selectOption('#setting-quality', '720p');
  await page.click('.switch:has(#setting-subtitles)');
  await page.click('.switch:has(#setting-classify)');
  await page.fill('#setting-subtitle-langs', '');
  await page.selectOption('#setting-theme', 'dark');
  await page.selectOption('#setting-language', 'zh');
  assert.equal(await page.textContent('#save-settings'), 'Save Settings', 'the language list waits for Save');
  const record = await saveAndTakeRecord(page);
  assert.deepEqual(record, Object.assign({}, DEFAULT_SETTINGS, {
    proxy: ' socks5://127.0.0.1:1080 ', cookies_from_browser: 'chrome', max_concurrent: 8, max_quality: '720p',
    download_subtitles: true, auto_classify: true, subtitle_langs: 'en.*,zh.*', theme: 'dark', language: 'zh',
  }));
  await page.waitForFunction(() => document.getElementById('save-settings').textContent === '保存设置');
  assert.ok((await toastTexts(page)).includes('Settings saved'));
  assert.equal(await page.evaluate(() => localStorage.getItem('locale')), 'zh');
  assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.inputValue('#quality-select'), '720p');
  await saveScreenshot(page, 'settings-dark-zh-1100');
});

test('a failed save shows the error and keeps the entries', async () => {
  const page = await openSettings({ answers: { save_settings: { error: 'Failed to write config.json: read-only' } } });
  await page.fill('#setting-proxy', 'http://127.0.0.1:3128');
  await page.click('#save-settings');
  await waitForCalls(page, 'save_settings', 1);
  await page.waitForFunction(() => document.querySelector('.toast.error'));
  assert.deepEqual(await toastTexts(page), ['Error: Failed to write config.json: read-only']);
  assert.equal(await page.inputValue('#setting-proxy'), 'http://127.0.0.1:3128');
});

test('the theme list applies the theme at once without saving; the form reloads on every visit', async () => {
  const page = await openSettings({ settings: DEFAULT_SETTINGS });
  await page.selectOption('#setting-theme', 'dark');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.deepEqual(await callsOf(page, 'save_settings'), []);
  await page.fill('#setting-proxy', 'http://127.0.0.1:1');
  await page.click('.nav-item[data-view="home"]');
  await page.click('.nav-item[data-view="settings"]');
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  assert.equal(await page.inputValue('#setting-proxy'), '', 'unsaved edits are lost');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light', 'the saved theme returns');
});

test('a stored locale wins over the settings language, and saving writes it', async () => {
  const page = await openSettings({ storage: { locale: 'zh' }, settings: DEFAULT_SETTINGS });
  assert.equal(await page.inputValue('#setting-language'), 'zh');
  assert.equal(await page.textContent('#view-settings .view-title'), '设置');
  const record = await saveAndTakeRecord(page);
  assert.equal(record.language, 'zh');
});

test('Browse opens the folder or file picker; a choice fills the field, a cancel leaves it', async () => {
  const page = await openSettings({ dialogAnswers: ['/media/films', null, '/home/user/new-cookies.txt'] });
  const dialogs = () => page.evaluate(() => window.__standIn.state.dialogs);
  await page.click('#browse-path');
  await page.waitForFunction(() => document.getElementById('setting-path').value === '/media/films');
  await page.click('#browse-path');
  await page.waitForFunction(() => window.__standIn.state.dialogs.length === 2);
  assert.equal(await page.inputValue('#setting-path'), '/media/films');
  await page.click('#browse-cookies-file');
  await page.waitForFunction(() => document.getElementById('setting-cookies-file').value === '/home/user/new-cookies.txt');
  assert.deepEqual(await dialogs(), [
    { directory: true, multiple: false, title: 'Download Path' },
    { directory: true, multiple: false, title: 'Download Path' },
    { directory: false, multiple: false, title: 'Cookies file (cookies.txt)',
      filters: [{ name: 'cookies.txt', extensions: ['txt'] }] },
  ]);
  assert.deepEqual(await callsOf(page, 'save_settings'), [], 'nothing is saved until Save Settings');
});

test('the sync buttons call their commands and toast the answers', async () => {
  const page = await openSettings({
    dialogAnswers: ['/home/user/bundle.json', null],
    answers: {
      export_sync_bundle: { value: '/home/user/.local/share/strevo/sync-export.json' },
      import_sync_bundle: { value: 'Imported 2 tasks' },
      cloud_sync_push: { value: null },
      cloud_sync_pull: { value: 'Pulled 3 tasks' },
    },
  });
  const steps = [
    ['#export-sync-btn', 'export_sync_bundle', { path: null }, 'Sync exported: /home/user/.local/share/strevo/sync-export.json', false],
    ['#import-sync-btn', 'import_sync_bundle', { path: '/home/user/bundle.json', merge: true }, 'Imported 2 tasks', true],
    ['#push-sync-btn', 'cloud_sync_push', {}, 'Cloud push OK', false],
    ['#pull-sync-btn', 'cloud_sync_pull', { merge: true }, 'Pulled 3 tasks', true],
  ];
  for (const [button, cmd, args, toast, reloads] of steps) {
    const taskLoads = (await callsOf(page, 'get_tasks')).length;
    await page.click(button);
    const [call] = await waitForCalls(page, cmd, 1);
    assert.deepEqual(call.args, args, cmd);
    await page.waitForFunction((text) => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === text), toast);
    if (reloads) await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, taskLoads);
  }
  assert.deepEqual((await page.evaluate(() => window.__standIn.state.dialogs))[0],
    { directory: false, multiple: false, title: 'Import Sync...', filters: [{ name: 'JSON', extensions: ['json'] }] });

  await page.click('#import-sync-btn');
  await page.waitForFunction(() => window.__standIn.state.dialogs.length === 2);
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  assert.equal((await callsOf(page, 'import_sync_bundle')).length, 1, 'a cancelled picker imports nothing');
});

test('failed sync actions show the error text as received', async () => {
  const page = await openSettings({
    dialogAnswers: ['/home/user/bundle.json'],
    answers: {
      export_sync_bundle: { error: 'ERROR: disk full' },
      import_sync_bundle: { error: 'invalid bundle <b>x</b>' },
      cloud_sync_push: { error: 'Sync endpoint is not set' },
      cloud_sync_pull: { error: 'HTTP 500' },
    },
  });
  for (const button of ['#export-sync-btn', '#import-sync-btn', '#push-sync-btn', '#pull-sync-btn']) {
    await page.click(button);
  }
  await page.waitForFunction(() => document.querySelectorAll('.toast.error').length === 4);
  assert.deepEqual((await toastTexts(page)).sort(), ['Error: ERROR: disk full', 'Error: HTTP 500',
    'Error: Sync endpoint is not set', 'Error: invalid bundle <b>x</b>']);
  assert.equal(await page.$$eval('.toast b', (n) => n.length), 0);
});
