'use strict';
// The menu bar, the dialogs' closing, centring and dragging, and the About dialog's update panel.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, resolveCall, rejectCall, toastTexts, saveScreenshot,
} = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const openMenus = (page) => page.$$eval('.menubar .menu.open', (n) => n.map((m) => m.dataset.menu));
const settled = (page) => page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));

test('menus open on their label, switch on hover while open, and close on a second click or a click elsewhere', async () => {
  const page = await harness.newPage();
  await page.click('.menu[data-menu="file"] .menu-label');
  assert.deepEqual(await openMenus(page), ['file']);
  assert.ok(await page.isVisible('[data-menu-action="export-sync"]'));
  await page.hover('.menu[data-menu="help"] .menu-label');
  assert.deepEqual(await openMenus(page), ['help'], 'hover moves the open menu');
  await page.click('.menu[data-menu="help"] .menu-label');
  assert.deepEqual(await openMenus(page), [], 'a click on the open menu closes it');
  await page.click('.menu[data-menu="settings"] .menu-label');
  assert.deepEqual(await openMenus(page), ['settings']);
  await page.hover('.menu[data-menu="settings"] .has-submenu');
  await page.click('.menu[data-menu="settings"] .has-submenu > span[data-i18n="menuTheme"]');
  assert.deepEqual(await openMenus(page), ['settings'], 'the Theme item itself does nothing');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.click('.menu[data-menu="settings"] .menu-label');
  assert.deepEqual(await openMenus(page), []);
  await page.hover('.menu[data-menu="help"] .menu-label');
  assert.deepEqual(await openMenus(page), [], 'hover opens nothing while every menu is closed');
  await page.click('.menu[data-menu="help"] .menu-label');
  await page.click('#view-home .view-title');
  assert.deepEqual(await openMenus(page), []);
});

test('theme and language entries apply their choice, mark it and close the menu', async () => {
  const page = await harness.newPage();
  await settled(page);
  const settingsLoads = (await callsOf(page, 'get_settings')).length;
  await page.click('.menu[data-menu="settings"] .menu-label');
  await page.hover('.menu[data-menu="settings"] .has-submenu');
  await page.click('[data-menu-theme="dark"]');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('app-theme')), 'dark');
  assert.equal(await page.textContent('[data-theme-check="dark"]'), '✓');
  assert.equal(await page.textContent('[data-theme-check="light"]'), '');
  assert.deepEqual(await openMenus(page), []);
  assert.deepEqual(await callsOf(page, 'save_settings'), [], 'a menu theme is not written to the settings');

  await page.click('.menu[data-menu="help"] .menu-label');
  await page.hover('.menu[data-menu="help"] .has-submenu');
  await page.click('[data-menu-lang="en"]');
  await settled(page);
  assert.equal((await callsOf(page, 'get_settings')).length, settingsLoads, 'the current language changes nothing');

  await page.click('.menu[data-menu="help"] .menu-label');
  await page.hover('.menu[data-menu="help"] .has-submenu');
  await page.click('[data-menu-lang="zh"]');
  const [save] = await waitForCalls(page, 'save_settings', 1);
  assert.deepEqual(save.args, { newConfig: Object.assign({}, DEFAULT_SETTINGS, { language: 'zh' }) });
  assert.equal(await page.textContent('.menu[data-menu="file"] .menu-label'), '文件');
  assert.equal(await page.textContent('[data-lang-check="zh"]'), '✓');
  assert.equal(await page.evaluate(() => localStorage.getItem('locale')), 'zh');
  await page.click('.menu[data-menu="file"] .menu-label');
  await saveScreenshot(page, 'menu-file-dark-zh');
});

test('File menu actions run the sync commands and report failures', async () => {
  const page = await harness.newPage({
    dialogAnswers: [null, '/home/user/b.json'],
    answers: { export_sync_bundle: { value: '/tmp/out.json' }, import_sync_bundle: { error: 'Bad bundle' } },
  });
  const run = async (action) => {
    await page.click('.menu[data-menu="file"] .menu-label');
    await page.click(`[data-menu-action="${action}"]`);
    assert.deepEqual(await openMenus(page), []);
  };
  await run('export-sync');
  const [exported] = await waitForCalls(page, 'export_sync_bundle', 1);
  assert.deepEqual(exported.args, { path: null });
  await run('import-sync');
  await page.waitForFunction(() => window.__standIn.state.dialogs.length === 1);
  await settled(page);
  assert.deepEqual(await callsOf(page, 'import_sync_bundle'), [], 'a cancelled pick reports nothing');
  await run('import-sync');
  const [imported] = await waitForCalls(page, 'import_sync_bundle', 1);
  assert.deepEqual(imported.args, { path: '/home/user/b.json', merge: true });
  await page.waitForFunction(() => document.querySelector('.toast.error'));
  assert.deepEqual(await toastTexts(page), ['Sync exported: /tmp/out.json', 'Error: Bad bundle']);
});

test('Visit Website opens the product page in the system browser, else in a new window without opener', async () => {
  for (const fails of [false, true]) {
    const page = await harness.newPage({ openerFails: fails });
    await page.evaluate(() => {
      window.openedWindows = [];
      window.open = (...args) => { window.openedWindows.push(args); return null; };
    });
    await page.click('.menu[data-menu="help"] .menu-label');
    await page.click('[data-menu-action="visit-website"]');
    await page.waitForFunction(() => window.__standIn.state.opened.length === 1);
    const [url] = await page.evaluate(() => window.__standIn.state.opened);
    assert.match(url, /^https:\/\/[^/]+\.example\/$/);
    if (fails) await page.waitForFunction(() => window.openedWindows.length === 1);
    assert.deepEqual(await page.evaluate(() => window.openedWindows), fails ? [[url, '_blank', 'noopener,noreferrer']] : []);
  }
});

const panel = (page) => page.evaluate(() => {
  const visible = (id) => !document.getElementById(id).classList.contains('hidden');
  const check = document.getElementById('btn-check-update');
  const install = document.getElementById('btn-install-update');
  return {
    installed: document.getElementById('update-current-version').textContent,
    latest: document.getElementById('update-latest-version').textContent,
    version: document.getElementById('about-current-version').textContent,
    available: visible('update-available'),
    upToDate: visible('update-up-to-date'),
    error: visible('update-error') ? document.getElementById('update-error').textContent : null,
    check: [check.textContent, check.disabled],
    install: visible('btn-install-update') ? [install.textContent, install.disabled] : null,
  };
});

const NEWER = { currentVersion: '1.0.3', latestVersion: '1.2.0', updateAvailable: true,
  downloadUrl: 'http://127.0.0.1:9/StrevoDownloader_Setup_1.2.0.exe', installerName: 'StrevoDownloader_Setup_1.2.0.exe' };
const SAME = Object.assign({}, NEWER, { latestVersion: '1.0.3', updateAvailable: false });

test('About checks for updates on each opening, never twice at once, and shows what the check found', async () => {
  const page = await harness.newPage({ answers: { check_app_update_cmd: { defer: true } } });
  assert.deepEqual(await panel(page), { installed: '—', latest: '—', version: '1.0.0', available: false,
    upToDate: false, error: null, check: ['Check for updates', false], install: null });
  await page.click('#about-btn');
  const [first] = await waitForCalls(page, 'check_app_update_cmd', 1);
  assert.ok(await page.evaluate(() => document.getElementById('about-dialog').open));
  assert.deepEqual(await panel(page), { installed: '—', latest: 'Checking...', version: '1.0.0', available: false,
    upToDate: false, error: null, check: ['Checking...', true], install: null });
  await page.keyboard.press('Escape');
  await page.click('.menu[data-menu="help"] .menu-label');
  await page.click('[data-menu-action="about"]');
  assert.equal((await callsOf(page, 'check_app_update_cmd')).length, 1, 'no second check while one runs');
  await resolveCall(page, first.index, NEWER);
  await page.waitForFunction(() => !document.getElementById('btn-check-update').disabled);
  assert.deepEqual(await panel(page), { installed: '1.0.3', latest: '1.2.0', version: '1.0.3', available: true,
    upToDate: false, error: null, check: ['Check for updates', false], install: ['Update now', false] });
  await saveScreenshot(page, 'about-update-light');

  await page.click('#about-dialog .dialog-x');
  await page.click('#about-btn');
  const calls = await waitForCalls(page, 'check_app_update_cmd', 2);
  await rejectCall(page, calls[1].index, 'Strevo Video Downloader version info not found <img src=x>');
  await page.waitForFunction(() => !document.getElementById('update-error').classList.contains('hidden'));
  assert.deepEqual(await panel(page), { installed: '1.0.3', latest: '1.2.0', version: '1.0.3', available: true,
    upToDate: false, error: 'Strevo Video Downloader version info not found <img src=x>',
    check: ['Check for updates', false], install: ['Update now', false] }, 'a failed check keeps the earlier find');
  assert.equal(await page.$$eval('#update-error img', (n) => n.length), 0);
  assert.deepEqual(await toastTexts(page), [], 'update failures are not toasted');

  await page.click('#btn-check-update');
  const again = await waitForCalls(page, 'check_app_update_cmd', 3);
  await resolveCall(page, again[2].index, SAME);
  await page.waitForFunction(() => !document.getElementById('update-up-to-date').classList.contains('hidden'));
  assert.deepEqual(await panel(page), { installed: '1.0.3', latest: '1.0.3', version: '1.0.3', available: false,
    upToDate: true, error: null, check: ['Check for updates', false], install: null });
});

test('Update now asks first; declined calls nothing, accepted installs and a failure is shown in the panel', async () => {
  const page = await harness.newPage({ answers: { check_app_update_cmd: { value: NEWER },
    install_app_update: { defer: true } } });
  await page.click('#about-btn');
  await page.waitForFunction(() => !document.getElementById('btn-install-update').classList.contains('hidden'));
  const asked = [];
  let accept = false;
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    if (accept) dialog.accept(); else dialog.dismiss();
  });
  const before = await panel(page);
  await page.click('#btn-install-update');
  assert.deepEqual(asked, ['Download and install Strevo Video Downloader 1.2.0 now? The app will close during installation.']);
  assert.deepEqual(await callsOf(page, 'install_app_update'), []);
  assert.deepEqual(await panel(page), before);

  accept = true;
  await page.click('#btn-install-update');
  const [install] = await waitForCalls(page, 'install_app_update', 1);
  assert.deepEqual(install.args, { downloadUrl: NEWER.downloadUrl });
  const busy = await panel(page);
  assert.deepEqual([busy.install, busy.check], [['Downloading and installing...', true], ['Check for updates', true]]);
  await page.click('#about-dialog .dialog-footer .dialog-close');
  await page.click('#about-btn');
  assert.equal((await callsOf(page, 'check_app_update_cmd')).length, 1, 'no check while installing');
  await rejectCall(page, install.index, 'Package signature is not trusted');
  await page.waitForFunction(() => !document.getElementById('btn-install-update').disabled);
  const after = await panel(page);
  assert.deepEqual([after.error, after.install, after.check],
    ['Package signature is not trusted', ['Update now', false], ['Check for updates', false]]);
});

test('a build without an update host says so in the language of the page', async () => {
  for (const [locale, text] of [['en', 'Update checks are not available in this build'], ['zh', '此版本不提供更新检查']]) {
    const page = await harness.newPage({ storage: { locale },
      answers: { check_app_update_cmd: { error: 'Update checks are not available in this build' } } });
    await page.click('#about-btn');
    await page.waitForFunction(() => !document.getElementById('update-error').classList.contains('hidden'));
    const shown = await panel(page);
    assert.deepEqual([shown.error, shown.upToDate, shown.install], [text, false, null], locale);
  }
});

test('a dialog opens centred, drags by its header, closes by its buttons and Escape, and reopens centred', async () => {
  const page = await harness.newPage({ answers: { check_app_update_cmd: { value: SAME } } });
  const box = () => page.$eval('#about-dialog', (d) => {
    const r = d.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, open: d.open };
  });
  const centre = await page.evaluate(() => ({ x: window.innerWidth / 2, y: window.innerHeight / 2 }));
  const near = (a, b) => Math.abs(a - b) <= 1;
  await page.click('#about-btn');
  let at = await box();
  assert.ok(near(at.x, centre.x) && near(at.y, centre.y), JSON.stringify(at));
  const header = await page.$eval('#about-dialog .dialog-header', (h) => {
    const r = h.getBoundingClientRect();
    return { x: r.left + 40, y: r.top + r.height / 2 };
  });
  await page.mouse.move(header.x, header.y);
  await page.mouse.down();
  await page.mouse.move(header.x - 120, header.y + 60, { steps: 4 });
  await page.mouse.up();
  await page.mouse.move(header.x + 200, header.y + 200);
  at = await box();
  assert.ok(near(at.x, centre.x - 120) && near(at.y, centre.y + 60), JSON.stringify(at));
  assert.equal(await page.evaluate(() => String(window.getSelection())), '', 'dragging selects no text');

  for (const close of [
    () => page.click('#about-dialog .dialog-x'),
    () => page.click('#about-dialog .dialog-footer .dialog-close'),
    () => page.keyboard.press('Escape'),
  ]) {
    await close();
    assert.equal((await box()).open, false);
    await page.click('#about-btn');
    at = await box();
    assert.ok(near(at.x, centre.x) && near(at.y, centre.y), 'opened centred again');
  }
});

test('the About dialog in Chinese and dark', async () => {
  const page = await harness.newPage({ storage: { locale: 'zh', 'app-theme': 'dark' },
    answers: { check_app_update_cmd: { value: SAME }, get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, { theme: 'dark' }) } },
    viewport: { width: 900, height: 600 } });
  await page.click('#about-btn');
  await page.waitForFunction(() => !document.getElementById('update-up-to-date').classList.contains('hidden'));
  assert.equal(await page.textContent('#update-up-to-date'), '当前已是最新版本。');
  assert.equal(await page.textContent('#btn-check-update'), '检查更新');
  assert.equal(await page.textContent('#about-dialog .dialog-title'), '关于 Strevo Video Downloader');
  await saveScreenshot(page, 'about-dark-zh-900');
});
