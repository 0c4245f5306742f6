'use strict';
// The Batch Analyze and Batch Download panels: two probes at a time, result rows, cancelling, Download All.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, callsOf, waitForCalls, resolveCall, rejectCall, toastTexts, saveScreenshot } = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const URLS = [1, 2, 3, 4, 5].map((n) => `https://vimeo.com/${n}`);
const info = (title, heights) => ({ title, thumbnail: null, duration: 10, uploader: null, description: '',
  formats: (heights || [1080, 720]).map((height) => ({ height })), platform: 'vimeo' });

async function analyseInPanel(page, urls) {
  await page.click('#capture-toggle');
  await page.fill('#capture-urls', urls.join('\n'));
  await page.click('#capture-probe-btn');
}

const probesInFlight = async (page) => (await callsOf(page, 'probe_url')).filter((c) => !c.settled);
const summary = (page) => page.textContent('#batch-probe-results .batch-summary');
const rowTexts = (page) => page.$$eval('#batch-probe-results .batch-row', (rows) => rows.map((r) => r.innerText.split('\n')[0] + ' | ' + r.innerText.split('\n').slice(1).join(' | ')));

test('five URLs are analysed two at a time, in order, and summed up', async () => {
  const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
  await analyseInPanel(page, URLS);
  let calls = await waitForCalls(page, 'probe_url', 2);
  assert.deepEqual(calls.map((c) => c.args), [{ url: URLS[0] }, { url: URLS[1] }]);
  assert.equal((await probesInFlight(page)).length, 2);
  assert.equal(await summary(page), 'Analyzing 0/5…');
  assert.equal(await page.textContent('#toast-analyzing .toast-text'), 'Analyzing 0/5…');

  await resolveCall(page, calls[1].index, info('Second'));
  calls = await waitForCalls(page, 'probe_url', 3);
  assert.equal(calls[2].args.url, URLS[2]);
  assert.equal((await probesInFlight(page)).length, 2);

  await resolveCall(page, calls[0].index, info('First'));
  calls = await waitForCalls(page, 'probe_url', 4);
  assert.equal(await summary(page), 'Analyzing 2/5…');
  assert.equal(await page.textContent('#toast-analyzing .toast-text'), 'Analyzing 2/5…');
  assert.equal((await probesInFlight(page)).length, 2);

  await rejectCall(page, calls[2].index, 'ERROR: Unable to download webpage: timed out');
  calls = await waitForCalls(page, 'probe_url', 5);
  await rejectCall(page, calls[3].index, 'yt-dlp error: the page has no video here');
  await resolveCall(page, calls[4].index, info('Fifth', []));
  await page.waitForSelector('#toast-analyzing', { state: 'detached' });

  assert.equal((await callsOf(page, 'probe_url')).length, 5);
  assert.equal(await summary(page), 'Analyzed 3 links');
  assert.ok((await toastTexts(page)).includes('Analyzed 3 links'));
  const rows = await rowTexts(page);
  assert.equal(rows.length, 5);
  assert.match(rows[0], /^First \| https:\/\/vimeo.com\/1 \| Ready to download/);
  assert.match(rows[2], /^https:\/\/vimeo.com\/3 \| Timed out$/);
  assert.match(rows[3], /^https:\/\/vimeo.com\/4 \| the page has no video here$/);
  assert.equal(await page.getAttribute('#batch-probe-results .batch-row:nth-of-type(4) .batch-row-error', 'title'),
    'Cannot reach the video site. Check your network or set a proxy in Settings.');
  const optionValues = (id) => page.$$eval(`#${id} option`, (nodes) => nodes.map((n) => n.value));
  assert.deepEqual(await optionValues('batch-quality-0'), ['best', '1080p', '720p']);
  assert.deepEqual(await optionValues('batch-quality-4'), ['best'], 'no heights offer only best');
  assert.equal(await page.evaluate(() => batchAnalyzeActive), false);
  await saveScreenshot(page, 'batch-results-light-en');
});

test('the workers start only once the application has handled the cancel', async () => {
  for (const settle of ['resolve', 'reject']) {
    const page = await harness.newPage({ answers: { cancel_probe: { defer: true }, probe_url: { defer: true } } });
    await analyseInPanel(page, URLS.slice(0, 3));
    const [cancel] = await waitForCalls(page, 'cancel_probe', 1);
    await page.waitForSelector('#batch-probe-results .batch-row');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    assert.deepEqual(await callsOf(page, 'probe_url'), [], `${settle}: no probe may overtake the cancel`);
    if (settle === 'resolve') await resolveCall(page, cancel.index, null);
    else await rejectCall(page, cancel.index, 'bridge went away');
    const calls = await waitForCalls(page, 'probe_url', 2);
    assert.deepEqual(calls.map((c) => c.args.url), URLS.slice(0, 2), settle);
    const order = (await callsOf(page)).map((c) => c.cmd).filter((cmd) => cmd === 'cancel_probe' || cmd === 'probe_url');
    assert.deepEqual(order, ['cancel_probe', 'probe_url', 'probe_url'], settle);
    await page.close();
  }
});

test('a newer analyse during the cancel of a list analyse starts none of its workers', async () => {
  const page = await harness.newPage({ answers: { cancel_probe: { defer: true }, probe_url: { defer: true } } });
  await analyseInPanel(page, URLS.slice(0, 2));
  const [first] = await waitForCalls(page, 'cancel_probe', 1);
  await page.fill('#url-input', URLS[4]);
  await page.click('#probe-btn');
  const cancels = await waitForCalls(page, 'cancel_probe', 2);
  await resolveCall(page, first.index, null);
  await resolveCall(page, cancels[1].index, null);
  const calls = await waitForCalls(page, 'probe_url', 1);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  assert.deepEqual((await callsOf(page, 'probe_url')).map((c) => c.args), [{ url: URLS[4], cancelPrevious: true }]);
  assert.equal(calls.length, 1);
  await page.close();
});

test('a network failure reads as the translated message in Chinese', async () => {
  const page = await harness.newPage({ storage: { locale: 'zh' },
    answers: { probe_url: { error: 'ERROR: Unable to download webpage: timed out' } } });
  await analyseInPanel(page, [URLS[0]]);
  await page.waitForSelector('#batch-probe-results .batch-row-error');
  assert.equal(await page.textContent('#batch-probe-results .batch-row-error'), '无法访问该视频网站。请检查网络，或在设置中配置代理。');
  assert.equal(await summary(page), '已分析 0 个链接');
});

test('one URL in the panel still gives a result row, not the main preview', async () => {
  const page = await harness.newPage({ answers: { probe_url: { value: info('Only one') } } });
  await analyseInPanel(page, [URLS[0]]);
  await page.waitForSelector('#batch-probe-results .batch-row-succeeded');
  assert.equal((await callsOf(page, 'probe_url')).length, 1);
  assert.ok(!(await page.isVisible('#video-preview')));
  assert.ok(await page.isVisible('#batch-probe-results'));
});

test('a single analyse during a list analyse cancels its pending rows and drops its late answers', async () => {
  const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
  await analyseInPanel(page, URLS.slice(0, 3));
  const [a, b] = await waitForCalls(page, 'probe_url', 2);
  await page.fill('#url-input', 'https://vimeo.com/single');
  await page.click('#probe-btn');
  const calls = await waitForCalls(page, 'probe_url', 3);
  assert.deepEqual(calls[2].args, { url: 'https://vimeo.com/single', cancelPrevious: true });
  assert.ok(!(await page.isVisible('#batch-probe-results')), 'the results panel is hidden');
  const rows = await page.evaluate(() => batchProbeResults.map((r) => [r.state, r.error]));
  assert.deepEqual(rows, [['failed', 'cancelled'], ['failed', 'cancelled'], ['failed', 'cancelled']]);
  await resolveCall(page, a.index, info('Late'));
  await rejectCall(page, b.index, 'probe cancelled');
  await resolveCall(page, calls[2].index, info('The single one'));
  await page.waitForSelector('#video-preview:not(.hidden)');
  assert.equal((await callsOf(page, 'probe_url')).length, 3, 'the list analyse took no further URL');
  assert.equal(await page.evaluate(() => batchProbeResults[0].state), 'failed');
  assert.ok(!(await toastTexts(page)).some((text) => text.startsWith('Analyzed')));
  await page.evaluate(() => renderBatchProbeResults());
  assert.deepEqual(await page.$$eval('.batch-row-error', (nodes) => nodes.map((n) => n.textContent)),
    ['Cancelled.', 'Cancelled.', 'Cancelled.']);
});

test("a row's Download and Analyze", async () => {
  const page = await harness.newPage({ answers: { probe_url: { value: info('Row video', [2160, 720]) }, add_download: { value: { id: 'n' } } } });
  await analyseInPanel(page, [URLS[0], URLS[1]]);
  await page.waitForSelector('#toast-analyzing', { state: 'detached' });
  await page.selectOption('#batch-quality-1', '720p');
  await page.evaluate(() => { document.getElementById('format-select').value = 'audio'; });
  await page.click('#batch-probe-results .batch-row:nth-of-type(3) .btn-primary');
  const [add] = await waitForCalls(page, 'add_download', 1);
  assert.equal(JSON.stringify(add.args),
    JSON.stringify({ url: URLS[1], opts: { quality: '720p', format: 'audio', outputDir: null, qualityPolicy: 'exact' } }));
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((n) => n.textContent === 'Download started!'));

  const before = (await callsOf(page)).length;
  await page.click('#batch-probe-results .batch-row:nth-of-type(2) .btn-secondary');
  assert.ok(await page.isVisible('#video-preview'));
  assert.ok(!(await page.isVisible('#batch-probe-results')));
  assert.equal(await page.inputValue('#url-input'), URLS[0]);
  assert.equal(await page.evaluate(() => lastProbedUrl), URLS[0]);
  assert.equal(await page.textContent('#preview-title'), 'Row video');
  assert.equal((await callsOf(page)).length, before, 'Analyze of a row calls nothing');
});

test('Download All adds every line at once with the best quality', async () => {
  const cases = [
    { answer: { value: [{ id: 'a' }, { id: 'b' }] }, toast: 'Added 2 tasks!', keeps: false },
    { answer: { error: 'URL cannot be empty' }, toast: 'Error: URL cannot be empty', keeps: true },
  ];
  for (const c of cases) {
    const page = await harness.newPage({ answers: { add_batch_download: c.answer } });
    await page.click('#batch-toggle');
    await page.fill('#batch-urls', 'vimeo.com/1\n\nhttps://vimeo.com/2\nnot a url');
    await page.click('#batch-download-btn');
    const [add] = await waitForCalls(page, 'add_batch_download', 1);
    assert.equal(JSON.stringify(add.args), JSON.stringify({
      urls: ['http://vimeo.com/1', 'https://vimeo.com/2', 'not a url'],
      opts: { quality: 'best', qualityPolicy: 'bestWithFallback', format: 'video', outputDir: null },
    }));
    await page.waitForFunction((text) => Array.from(document.querySelectorAll('.toast')).some((n) => n.textContent === text), c.toast);
    assert.equal((await page.inputValue('#batch-urls')) !== '', c.keeps);
  }
});

test('the panels fold, and empty lists do nothing', async () => {
  const page = await harness.newPage();
  assert.ok(!(await page.isVisible('#capture-panel')));
  await page.click('#capture-toggle');
  assert.ok(await page.isVisible('#capture-panel'));
  await page.click('#capture-toggle');
  assert.ok(!(await page.isVisible('#capture-panel')));
  await page.click('#batch-toggle');
  const before = (await callsOf(page)).length;
  await page.fill('#batch-urls', '\n   \n');
  await page.click('#batch-analyze-btn');
  await page.click('#batch-download-btn');
  assert.equal((await callsOf(page)).length, before);
});

test('titles in result rows are text', async () => {
  const attack = '<img src=x onerror="window.__xss=1">';
  const page = await harness.newPage({ answers: { probe_url: [{ value: info(attack) }, { error: attack }] } });
  await analyseInPanel(page, [URLS[0], URLS[1]]);
  await page.waitForSelector('#toast-analyzing', { state: 'detached' });
  assert.equal(await page.textContent('.batch-row-title'), attack);
  assert.equal(await page.textContent('.batch-row-error'), attack);
  assert.equal(await page.$$eval('#batch-probe-results img', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
});
