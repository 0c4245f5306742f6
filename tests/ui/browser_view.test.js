'use strict';
// The Browser view: opening and closing the probe, the captured list with its ranking and selection, and
// turning captures into downloads.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./support/script_context');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, resolveCall, emit, toastTexts, saveScreenshot,
} = require('./support/harness');

const page_ = loadPageScripts();
const score = (url) => page_.context.scoreCaptureUrl(url);

test('the page scores captures by container, resolution hints, advert markers and length', () => {
  // The points before the length term; every URL here is shorter than 400 characters but the last.
  const cases = [
    ['https://a.example/v.mp4', 60],
    ['https://a.example/v.mp4?sig=1', 60],
    ['https://a.example/v?format=mp4', 60],
    ['https://a.example/master.m3u8', 55],
    ['https://a.example/v.webm', 50],
    ['https://a.example/v.m3u8', 35],
    ['https://a.example/v.mpd', 25],
    ['https://a.example/v.flv', 0],
    ['https://a.example/uhd.m3u8', 35 + 40 + 28],
    ['https://a.example/2160/1080/v.m3u8', 35 + 45 + 38],
    ['https://a.example/ads/preroll.mp4', 60 - 240],
  ];
  for (const [url, points] of cases) assert.equal(score(url), points + url.length / 8, url);
  assert.equal(score(`https://a.example/${'q'.repeat(500)}`), 50, 'the length counts up to 400 characters');
  assert.equal(score('https://a.example/xxxxxxx/v.mp4') - score('https://a.example/preview/v.mp4'), 120);
});

test('capture types and the capture order', () => {
  const types = [
    ['https://a.example/v.mpd', 'MPD'], ['https://a.example/MASTER.m3u8', 'M3U8 Master'],
    ['https://a.example/index.m3u8', 'M3U8'], ['https://a.example/v.MP4', 'MP4'], ['https://a.example/v.webm', 'WEBM'],
    ['https://a.example/stream', 'MEDIA'], ['https://a.example/v.m3u8?x=.mpd', 'MPD'],
  ];
  for (const [url, want] of types) assert.equal(page_.context.detectCaptureType(url), want, url);
  const order = (list) => list.slice().sort(page_.context.compareCapturePriority);
  assert.deepEqual(order(['https://a.example/v.m3u8', 'https://a.example/v.mp4']),
    ['https://a.example/v.mp4', 'https://a.example/v.m3u8'], 'higher score first');
  assert.deepEqual(order(['https://a.example/zzzzzz', 'https://a.example/master']),
    ['https://a.example/master', 'https://a.example/zzzzzz'], 'equal scores: the lower kind first');
  const long = `https://a.example/${'q'.repeat(420)}`;
  const longer = `${long}q`;
  assert.deepEqual(order([long, longer]), [longer, long], 'equal score and kind: the longer first');
  assert.deepEqual(order([long, long + '']), [long, long]);
});

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const PAGE = 'https://site.example/watch/1';
function capture(media, pageUrl) {
  return { page_url: pageUrl === undefined ? PAGE : pageUrl, media_url: media, captured_at: '2026-12-01T10:00:00Z' };
}
// Scores by hand: BEST 108.75, GOOD 87.625, WEAK -81 (an advert marker).
const BEST = 'https://cdn.example/v/2160.mp4';
const GOOD = 'https://cdn.example/v/720.mp4';
const WEAK = 'https://cdn.example/preview.m3u8';
const OTHER_PAGE = 'https://elsewhere.example/clip.mp4';

async function openBrowserView(options) {
  const opts = options || {};
  const page = await harness.newPage(Object.assign({}, opts, {
    answers: Object.assign({ get_captured_urls: { value: opts.captures || [] }, clear_captured_urls: { value: null },
      open_browser_probe: { value: null }, close_browser_probe: { value: null }, add_download: { value: {} } },
    opts.answers || {}),
  }));
  await page.click('.nav-item[data-view="browser"]');
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  return page;
}

function describeCaptured(page) {
  return page.$$eval('#captured-list .captured-row', (rows) => rows.map((row) => ({
    type: row.querySelector('.captured-type').textContent,
    recommended: Boolean(row.querySelector('.captured-recommended')),
    media: row.querySelector('.captured-media').textContent,
    page: row.querySelector('.captured-page').textContent,
    checked: row.querySelector('.captured-check').checked,
    selected: row.classList.contains('selected'),
  })));
}

const selectAllState = (page) => page.$eval('#captured-select-all', (box) => [box.checked, box.indeterminate]);

test('Open Probe clears the captures of another page first, keeps those of the same page, and reloads after it', async () => {
  const page = await openBrowserView();
  await page.fill('#browser-url', 'site.example/watch/1/');
  await page.click('#browser-open-btn');
  const [open] = await waitForCalls(page, 'open_browser_probe', 1);
  assert.deepEqual(open.args, { url: 'http://site.example/watch/1/' });
  assert.equal(await page.inputValue('#browser-url'), 'http://site.example/watch/1/');
  const order = (await callsOf(page)).map((c) => c.cmd);
  assert.ok(order.indexOf('clear_captured_urls') < order.indexOf('open_browser_probe'), order.join());
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((t) => t.textContent === 'Browser probe opened'));
  const loads = (await callsOf(page, 'get_captured_urls')).length;
  await waitForCalls(page, 'get_captured_urls', loads + 1);

  const clears = (await callsOf(page, 'clear_captured_urls')).length;
  await page.fill('#browser-url', 'HTTP://SITE.EXAMPLE/watch/1');
  await page.click('#browser-open-btn');
  await waitForCalls(page, 'open_browser_probe', 2);
  assert.equal((await callsOf(page, 'clear_captured_urls')).length, clears, 'same page: the captures stay');

  await page.fill('#browser-url', 'https://another.example/');
  await page.click('#browser-open-btn');
  const opens = await waitForCalls(page, 'open_browser_probe', 3);
  assert.ok((await callsOf(page, 'clear_captured_urls')).length > clears, 'another page: cleared first');
  assert.deepEqual(opens[2].args, { url: 'https://another.example/' });
});

test('leaving the URL field and clicking Open Probe share one clear while it is under way', async () => {
  const page = await openBrowserView({ answers: { clear_captured_urls: { defer: true } } });
  await page.fill('#browser-url', 'https://site.example/watch/2');
  await page.click('#browser-open-btn');
  const [clear] = await waitForCalls(page, 'clear_captured_urls', 1);
  assert.deepEqual(await callsOf(page, 'open_browser_probe'), [], 'the open waits for the clear');
  await resolveCall(page, clear.index, null);
  await waitForCalls(page, 'open_browser_probe', 1);
  assert.equal((await callsOf(page, 'clear_captured_urls')).length, 1);
});

test('Open Probe with an empty field calls nothing; failures of open and close are toasted', async () => {
  const page = await openBrowserView({ answers: { open_browser_probe: { error: 'Invalid URL: nope' },
    close_browser_probe: { error: 'window busy' } } });
  await page.click('#browser-open-btn');
  assert.deepEqual(await callsOf(page, 'open_browser_probe'), []);
  await page.fill('#browser-url', 'https://site.example/a');
  await page.click('#browser-open-btn');
  await page.click('#browser-close-btn');
  await waitForCalls(page, 'close_browser_probe', 1);
  await page.waitForFunction(() => document.querySelectorAll('.toast.error').length === 2);
  assert.deepEqual((await toastTexts(page)).sort(), ['Error: Invalid URL: nope', 'Error: window busy']);
});

test('a reload moves the preferred capture to the front and selects the recommended one until the user chooses', async () => {
  const captures = [capture(WEAK), capture(GOOD), capture(BEST)];
  const page = await openBrowserView({ captures });
  let rows = await describeCaptured(page);
  assert.deepEqual(rows.map((r) => r.media), [BEST, WEAK, GOOD]);
  assert.deepEqual(rows.map((r) => [r.type, r.recommended, r.checked, r.selected]),
    [['MP4', true, true, true], ['M3U8', false, false, false], ['MP4', false, false, false]]);
  assert.deepEqual(await selectAllState(page), [false, true]);

  await page.evaluate(() => window.__standIn.setAnswer('get_captured_urls',
    { value: [{ page_url: 'https://site.example/watch/1', media_url: 'https://cdn.example/v/4k-2160.mp4' }].concat(
      JSON.parse(JSON.stringify(capturedUrls))) }));
  await emit(page, 'capture-updated', { page_url: PAGE, media_url: 'https://cdn.example/v/4k-2160.mp4' });
  await page.waitForFunction(() => document.querySelectorAll('#captured-list .captured-row').length === 4);
  rows = await describeCaptured(page);
  assert.equal(rows[0].media, BEST, 'the row selected before the reload stays in front');
  assert.deepEqual(rows.map((r) => [r.media, r.recommended, r.checked]).filter((r) => r[1] || r[2]),
    [['https://cdn.example/v/4k-2160.mp4', true, true]], 'untouched: only the new best is selected');

  // The user picks WEAK and GOOD instead: the selection follows their media URLs.
  const toggle = (media) => page.click(`#captured-list .captured-row:has-text("${media}") .captured-check`);
  await toggle('https://cdn.example/v/4k-2160.mp4');
  await toggle(WEAK);
  await toggle(GOOD);
  await emit(page, 'capture-updated', {});
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  rows = await describeCaptured(page);
  assert.equal(rows[0].media, GOOD, 'the best of the selected goes to the front');
  assert.deepEqual(rows.filter((r) => r.checked).map((r) => r.media).sort(), [GOOD, WEAK].sort());
  assert.ok(rows.find((r) => r.media === 'https://cdn.example/v/4k-2160.mp4').recommended);
});

test('a capture report that changes nothing leaves the rows as they are', async () => {
  const page = await openBrowserView({ captures: [capture(WEAK), capture(BEST)] });
  await page.click('#captured-list .captured-row:nth-child(2) .captured-check');
  await page.evaluate(() => {
    document.querySelectorAll('#captured-list .captured-row').forEach((row) => { row.originalRow = true; });
  });
  const reloads = (await callsOf(page, 'get_captured_urls')).length;
  await emit(page, 'capture-updated', {});
  await waitForCalls(page, 'get_captured_urls', reloads + 1);
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  assert.ok(await page.evaluate(() => Array.from(document.querySelectorAll('#captured-list .captured-row'))
    .every((row) => row.originalRow === true)), 'no row was rebuilt');
  assert.deepEqual((await describeCaptured(page)).map((r) => r.checked), [true, true]);
});

test('select all ticks and unticks every row; a mixed selection is indeterminate', async () => {
  const page = await openBrowserView({ captures: [capture(BEST), capture(GOOD)] });
  await page.click('#captured-select-all');
  assert.deepEqual((await describeCaptured(page)).map((r) => r.checked), [true, true]);
  assert.deepEqual(await selectAllState(page), [true, false]);
  await page.click('#captured-select-all');
  assert.deepEqual((await describeCaptured(page)).map((r) => r.checked), [false, false]);
  assert.deepEqual(await selectAllState(page), [false, false]);
  await page.click('#captured-list .captured-row:nth-child(2) .captured-check');
  assert.deepEqual(await selectAllState(page), [false, true]);
  assert.deepEqual((await describeCaptured(page)).map((r) => r.selected), [false, true]);
});

test('downloads: one row carries the streams of its page within 90 points, several rows carry their own', async () => {
  const captures = [capture(BEST), capture(GOOD), capture(WEAK), capture(OTHER_PAGE, OTHER_PAGE),
    capture(`${GOOD}`, 'https://SITE.example/watch/1/')];
  const cases = [
    { name: 'one weak row', click: (p) => p.click(`#captured-list .captured-row:has-text("${WEAK}") .captured-download`),
      want: [{ url: PAGE, opts: { quality: 'best', format: 'video', outputDir: null, capturedUrls: [BEST, GOOD] } }],
      toast: 'Added 1 download(s)!' },
    { name: 'a row whose page is its media',
      click: (p) => p.click(`#captured-list .captured-row:has-text("${OTHER_PAGE}") .captured-download`),
      want: [{ url: OTHER_PAGE, opts: { quality: 'best', format: 'video', outputDir: null } }],
      toast: 'Added 1 download(s)!' },
    { name: 'three selected rows',
      click: async (p) => {
        await p.click('#captured-select-all');
        await p.click('#captured-select-all');
        for (const n of [1, 2, 3]) await p.click(`#captured-list .captured-row:nth-child(${n}) .captured-check`);
        await p.click('#browser-download-btn');
      },
      want: [BEST, GOOD, WEAK].map((media) => ({ url: PAGE,
        opts: { quality: 'best', format: 'video', outputDir: null, capturedUrls: [media] } })),
      toast: 'Added 3 download(s)!' },
  ];
  for (const c of cases) {
    const page = await openBrowserView({ captures });
    const reloads = (await callsOf(page, 'get_tasks')).length;
    await c.click(page);
    const calls = await waitForCalls(page, 'add_download', c.want.length);
    assert.deepEqual(calls.map((x) => x.args), c.want, c.name);
    await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
    assert.ok((await toastTexts(page)).includes(c.toast), c.name);
  }
});

test('downloads use the Home view quality and format; a failed row is reported and the others still go', async () => {
  const page = await openBrowserView({ captures: [capture(BEST), capture(GOOD)],
    answers: { add_download: [{ error: 'ERROR: Unsupported URL: x' }, { value: {} }] } });
  // The Home view's lists sit in its hidden preview; the last analyse left these choices.
  await page.evaluate(() => {
    document.getElementById('quality-select').value = '720p';
    document.getElementById('format-select').value = 'audio';
  });
  await page.click('#captured-select-all');
  await page.click('#browser-download-btn');
  const calls = await waitForCalls(page, 'add_download', 2);
  assert.deepEqual(calls.map((c) => [c.args.opts.quality, c.args.opts.format, 'qualityPolicy' in c.args.opts]),
    [['720p', 'audio', false], ['720p', 'audio', false]]);
  await page.waitForFunction(() => document.querySelectorAll('.toast').length >= 2);
  const toasts = await toastTexts(page);
  assert.ok(toasts.includes('Error: This link is not supported. Try a direct video link, or open the page in Browser Probe.'));
  assert.ok(toasts.includes('Added 1 download(s)!'));
});

test('Download Selected with nothing selected asks for a selection', async () => {
  const page = await openBrowserView();
  await page.click('#browser-download-btn');
  assert.deepEqual(await toastTexts(page), ['Select at least one captured URL']);
  assert.deepEqual(await callsOf(page, 'add_download'), []);
});

test('Clear List empties the list once the application has cleared it; a failed clear changes nothing', async () => {
  for (const [answer, rowsAfter] of [[{ value: null }, 0], [{ error: 'busy' }, 2]]) {
    const page = await openBrowserView({ captures: [capture(BEST), capture(GOOD)],
      answers: { clear_captured_urls: answer } });
    await page.click('#browser-clear-btn');
    await waitForCalls(page, 'clear_captured_urls', 1);
    await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
    assert.equal((await describeCaptured(page)).length, rowsAfter);
    if (!rowsAfter) {
      assert.equal(await page.textContent('#captured-list'), 'No captured URLs yet. Open a page and play the video.');
      assert.deepEqual(await selectAllState(page), [false, false]);
    }
    assert.deepEqual(await toastTexts(page), []);
  }
});

test('captured URLs holding markup are shown as text, in Chinese and dark too', async () => {
  const hostile = 'https://cdn.example/<img src=x onerror="window.__pwned=1">.mp4';
  const page = await openBrowserView({ captures: [capture(hostile, '<b>page</b>'), capture(GOOD)],
    storage: { locale: 'zh' }, viewport: { width: 900, height: 600 },
    answers: { get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, { theme: 'dark' }) } } });
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  const rows = await describeCaptured(page);
  assert.deepEqual(rows.map((r) => [r.media, r.page]), [[GOOD, PAGE], [hostile, '<b>page</b>']]);
  assert.equal(await page.$$eval('#captured-list img, #captured-list b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.textContent('.captured-recommended'), '推荐');
  assert.equal(await page.textContent('#browser-open-btn'), '打开探测');
  await saveScreenshot(page, 'browser-dark-zh-900');
});
