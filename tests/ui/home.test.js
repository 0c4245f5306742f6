'use strict';
// The Home view: analyse with its request counter and Stop, previews, quality choice and downloads.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, resolveCall, rejectCall, toastTexts, saveScreenshot,
} = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

const THUMBNAIL = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><defs><linearGradient id="g" x1="0" x2="1">'
  + '<stop offset="0" stop-color="#4f46e5"/><stop offset="1" stop-color="#a855f7"/></linearGradient></defs>'
  + '<rect width="320" height="180" fill="url(#g)"/><polygon points="140,60 140,120 190,90" fill="#fff"/></svg>');

function videoInfo(overrides) {
  return Object.assign({
    title: 'Sunrise over the harbour, filmed in one take',
    thumbnail: THUMBNAIL,
    duration: 3725,
    uploader: 'Harbour Films',
    description: '',
    formats: [{ height: 2160 }, { height: 1088 }, { height: 720 }, { height: null }],
    platform: 'youtube',
    resolver: 'yt-dlp',
  }, overrides || {});
}

function settingsWith(overrides) {
  return { get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, overrides) } };
}

async function analyse(page, url) {
  await page.fill('#url-input', url);
  await page.click('#probe-btn');
}

const visible = (page, selector) => page.isVisible(selector);
const optionsOf = (page, selector) => page.$$eval(`${selector} option`,
  (nodes) => nodes.map((n) => [n.value, n.textContent]));

test('an analyse cancels the previous probe, shows the preview and offers the qualities of its formats', async () => {
  const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
  await analyse(page, 'www.youtube.com/watch?v=1');
  const [probe] = await waitForCalls(page, 'probe_url', 1);
  assert.deepEqual(probe.args, { url: 'http://www.youtube.com/watch?v=1', cancelPrevious: true });
  const order = (await callsOf(page)).map((c) => c.cmd);
  assert.ok(order.lastIndexOf('cancel_probe') < order.lastIndexOf('probe_url'), order.join());
  assert.equal(await page.inputValue('#url-input'), 'http://www.youtube.com/watch?v=1');
  assert.equal(await page.textContent('#platform-icon'), '▶');

  assert.equal(await page.textContent('#toast-analyzing .toast-text'), 'Analyzing video...');
  assert.equal(await page.textContent('#toast-analyzing .toast-stop'), 'Stop');
  assert.equal(await page.getAttribute('#toast-analyzing', 'class'), 'toast info toast-persistent');
  for (const id of ['probe-btn', 'capture-probe-btn', 'batch-analyze-btn']) {
    assert.ok(await page.evaluate((i) => document.getElementById(i).classList.contains('is-loading'), id), id);
    assert.ok(await page.isEnabled(`#${id}`), id);
  }

  await resolveCall(page, probe.index, videoInfo());
  await page.waitForSelector('#video-preview:not(.hidden)');
  assert.equal(await page.textContent('#preview-title'), 'Sunrise over the harbour, filmed in one take');
  assert.equal(await page.textContent('#preview-uploader'), 'Harbour Films');
  assert.equal(await page.textContent('#preview-duration'), 'Duration: 62:05');
  assert.ok(await visible(page, '#preview-resolver'));
  assert.equal(await page.getAttribute('#preview-thumbnail', 'src'), THUMBNAIL);
  assert.deepEqual(await optionsOf(page, '#quality-select'),
    [['best', 'Best Available'], ['4K', '2160p'], ['1080p', '1088p'], ['720p', '720p']]);
  assert.equal(await page.inputValue('#quality-select'), 'best');
  assert.equal(await page.$('#toast-analyzing'), null);
  assert.ok(!(await page.evaluate(() => document.getElementById('probe-btn').classList.contains('is-loading'))));
  assert.equal(await page.evaluate(() => lastProbedUrl), 'http://www.youtube.com/watch?v=1');
  assert.deepEqual(page.pageErrors, []);
});

test('the preview restores the seven qualities when formats give one height or none', async () => {
  const cases = [
    { formats: [{ height: 1080 }, { height: 1080 }], preferred: '720p', selected: '720p' },
    { formats: [{ height: null }, {}], preferred: '1440p', selected: '1440p' },
    { formats: [{ height: 1080 }], preferred: 'someday', selected: 'best' },
    { formats: [], preferred: 'best', selected: 'best' },
  ];
  for (const c of cases) {
    const page = await harness.newPage({ answers: Object.assign(settingsWith({ max_quality: c.preferred }),
      { probe_url: { value: videoInfo({ formats: c.formats }) } }) });
    await page.waitForFunction(() => settings !== null);
    await analyse(page, 'https://vimeo.com/1');
    await page.waitForSelector('#video-preview:not(.hidden)');
    assert.deepEqual((await optionsOf(page, '#quality-select')).map(([value]) => value),
      ['best', '8K', '4K', '1440p', '1080p', '720p', '480p'], JSON.stringify(c));
    assert.equal(await page.inputValue('#quality-select'), c.selected, JSON.stringify(c));
  }
});

test('with two analyses running only the newer one reaches the view, whatever the order of the answers', async () => {
  for (const newerFirst of [true, false]) {
    const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
    await analyse(page, 'https://vimeo.com/first');
    await analyse(page, 'https://vimeo.com/second');
    const [first, second] = await waitForCalls(page, 'probe_url', 2);
    assert.equal(second.args.url, 'https://vimeo.com/second');
    const answerFirst = () => resolveCall(page, first.index, videoInfo({ title: 'First video' }));
    const answerSecond = () => resolveCall(page, second.index, videoInfo({ title: 'Second video' }));
    if (newerFirst) {
      await answerSecond();
      await page.waitForSelector('#video-preview:not(.hidden)');
      await answerFirst();
    } else {
      await answerFirst();
      assert.ok(!(await visible(page, '#video-preview')), 'the older answer is dropped');
      assert.ok(await visible(page, '#toast-analyzing'), 'the newer analyse still shows its indicator');
      await answerSecond();
      await page.waitForSelector('#video-preview:not(.hidden)');
    }
    await page.waitForFunction(() => window.__standIn.state.calls.every((c) => c.settled));
    assert.equal(await page.textContent('#preview-title'), 'Second video');
    assert.equal(await page.evaluate(() => lastProbedUrl), 'https://vimeo.com/second');
  }
});

test("an older analyse's failure shows nothing, and neither does a cancelled one", async () => {
  const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
  await analyse(page, 'https://vimeo.com/first');
  await analyse(page, 'https://vimeo.com/second');
  const [first, second] = await waitForCalls(page, 'probe_url', 2);
  await rejectCall(page, first.index, 'ERROR: HTTP Error 500: the old probe broke');
  await rejectCall(page, second.index, 'Probe cancelled by a newer request');
  await page.waitForFunction(() => window.__standIn.state.calls.every((c) => c.settled));
  assert.ok(!(await visible(page, '#probe-error')));
  assert.deepEqual((await toastTexts(page)).filter((text) => !text.startsWith('Analyzing')), []);
});

test('Stop ends the analyse, says so and drops its late answer', async () => {
  const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
  await analyse(page, 'https://vimeo.com/1');
  const [probe] = await waitForCalls(page, 'probe_url', 1);
  const cancelsBefore = (await callsOf(page, 'cancel_probe')).length;
  const counterBefore = await page.evaluate(() => probeRequestId);
  await page.click('#toast-analyzing .toast-stop');
  assert.equal(await page.evaluate(() => probeRequestId), counterBefore + 1);
  assert.equal((await callsOf(page, 'cancel_probe')).length, cancelsBefore + 1);
  assert.equal(await page.$('#toast-analyzing'), null);
  assert.ok((await toastTexts(page)).includes('Analysis stopped'));
  await resolveCall(page, probe.index, videoInfo());
  await page.waitForFunction(() => window.__standIn.state.calls.every((c) => c.settled));
  assert.ok(!(await visible(page, '#video-preview')));
  assert.ok(!(await visible(page, '#probe-error')));
});

test('a failed analyse shows the error panel and the formatted error, and keeps the last URL', async () => {
  const cases = [
    ['ERROR: [generic] Unable to download webpage: timed out',
      'Analysis failed: Cannot reach the video site. Check your network or set a proxy in Settings.'],
    ['yt-dlp error: The page said: go away', 'Analysis failed: The page said: go away'],
  ];
  for (const [error, toast] of cases) {
    const page = await harness.newPage({ answers: { probe_url: [{ value: videoInfo() }, { error }] } });
    await analyse(page, 'https://vimeo.com/good');
    await page.waitForSelector('#video-preview:not(.hidden)');
    await analyse(page, 'https://vimeo.com/bad');
    await page.waitForSelector('#probe-error:not(.hidden)');
    assert.ok(!(await visible(page, '#video-preview')));
    assert.equal(await page.textContent('.probe-error-title'), 'Analysis failed');
    assert.ok((await toastTexts(page)).includes(toast), error);
    assert.equal(await page.evaluate(() => lastProbedUrl), 'https://vimeo.com/good');
    assert.equal(await page.$('#toast-analyzing'), null);
  }
});

test('sites that need cookies get a hint while they are analysed', async () => {
  const cases = [
    ['https://www.bilibili.com/video/BV1', 'Bilibili needs cookies.txt. Export from browser after login (Get cookies.txt LOCALLY extension).'],
    ['https://v.douyin.com/abc', 'This site usually needs cookies.txt — log in on the site first, then set cookies file in Settings.'],
    ['https://vimeo.com/1', null],
  ];
  for (const [url, hint] of cases) {
    const page = await harness.newPage({ answers: { probe_url: { defer: true } } });
    await analyse(page, url);
    await waitForCalls(page, 'probe_url', 1);
    const toasts = await toastTexts(page);
    if (hint) assert.ok(toasts.includes(hint), url);
    else assert.deepEqual(toasts.filter((text) => text.includes('cookies')), [], url);
  }
});

test('a playlist URL is listed with probe_playlist and previewed with its first 20 titles', async () => {
  const entries = Array.from({ length: 50 }, (_, i) => ({ id: `v${i}`, title: `Episode ${i + 1}`, url: `https://www.youtube.com/watch?v=${i}`, duration: 60, thumbnail: null }));
  const playlist = { title: 'A long series', uploader: 'Someone', entry_count: 57, entries, platform: 'youtube', truncated: true, limit: 50 };
  const page = await harness.newPage({ answers: { probe_playlist: { value: playlist } } });
  await analyse(page, 'https://www.youtube.com/playlist?list=PL123');
  await page.waitForSelector('#playlist-preview:not(.hidden)');
  const [call] = await callsOf(page, 'probe_playlist');
  assert.deepEqual(call.args, { url: 'https://www.youtube.com/playlist?list=PL123', cancelPrevious: true });
  assert.equal((await callsOf(page, 'probe_url')).length, 0);
  assert.equal(await page.textContent('#playlist-title'), 'A long series');
  assert.equal(await page.textContent('#playlist-count'), '57 videos (50)');
  const rows = await page.$$eval('#playlist-entries li', (nodes) => nodes.map((n) => n.textContent));
  assert.equal(rows.length, 21);
  assert.equal(rows[0], 'Episode 1');
  assert.equal(rows[19], 'Episode 20');
  assert.equal(rows[20], '+30 more...');
  assert.ok(await visible(page, '#playlist-download-btn'));
  assert.ok(!(await visible(page, '#video-preview')));

  // The format list sits in the video preview, hidden here; it keeps the value chosen there before.
  await page.evaluate(() => { document.getElementById('format-select').value = 'audio'; });
  await page.click('#playlist-download-btn');
  const [add] = await waitForCalls(page, 'add_playlist_download', 1);
  assert.equal(JSON.stringify(add.args),
    JSON.stringify({ url: 'https://www.youtube.com/playlist?list=PL123', opts: { quality: 'best', format: 'audio', outputDir: null, downloadSubtitles: false } }));
});

test('Download Playlist reports the number of created tasks, or the error as received', async () => {
  const playlist = { title: 'List', uploader: null, entry_count: 2, entries: [{ title: 'a' }, { title: 'b' }], platform: 'youtube', truncated: false, limit: 50 };
  const cases = [
    [{ value: [{ id: '1' }, { id: '2' }] }, 'Added 2 tasks!'],
    [{ error: 'No playlist entries found. URL may be a single video.' }, 'Error: No playlist entries found. URL may be a single video.'],
  ];
  for (const [answer, toast] of cases) {
    const page = await harness.newPage({ answers: { probe_playlist: { value: playlist }, add_playlist_download: answer } });
    await analyse(page, 'https://www.youtube.com/playlist?list=PL1');
    await page.waitForSelector('#playlist-preview:not(.hidden)');
    assert.equal(await page.textContent('#playlist-count'), '2 videos');
    await page.click('#playlist-download-btn');
    await page.waitForFunction((text) => Array.from(document.querySelectorAll('#toast-container .toast'))
      .some((n) => n.textContent === text), toast);
  }
});

test('Download sends the exact options, keeps to the analysed URL and clears the view on success', async () => {
  const cases = [
    { quality: '720p', format: 'video', policy: 'exact' },
    { quality: 'best', format: 'audio', policy: 'bestWithFallback' },
    { quality: '4K', format: 'video', policy: 'exact' },
  ];
  for (const c of cases) {
    const page = await harness.newPage({ answers: { probe_url: { value: videoInfo() }, add_download: { value: { id: 't1' } } } });
    await analyse(page, 'https://vimeo.com/analysed');
    await page.waitForSelector('#video-preview:not(.hidden)');
    if (c.quality === '720p') {
      await page.evaluate(() => populateQualityOptions([]));
    }
    await page.selectOption('#quality-select', c.quality);
    await page.selectOption('#format-select', c.format);
    await page.fill('#url-input', 'https://vimeo.com/edited-but-not-analysed');
    const reloads = (await callsOf(page, 'get_tasks')).length;
    await page.click('#download-btn');
    const [add] = await waitForCalls(page, 'add_download', 1);
    assert.equal(JSON.stringify(add.args), JSON.stringify({
      url: 'https://vimeo.com/analysed',
      opts: { quality: c.quality, format: c.format, outputDir: null, qualityPolicy: c.policy },
    }), JSON.stringify(c));
    await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
    assert.equal(await page.inputValue('#url-input'), '');
    assert.ok(!(await visible(page, '#video-preview')));
    assert.equal(await page.evaluate(() => lastProbedUrl), '');
    assert.ok((await toastTexts(page)).includes('Download started!'));
    assert.ok(await page.isEnabled('#download-btn'));
  }
});

test('a failed Download keeps the preview and the input and shows the formatted error', async () => {
  const page = await harness.newPage({ answers: { probe_url: { value: videoInfo() },
    add_download: { error: 'yt-dlp error: ERROR: Unsupported URL: https://vimeo.com/x' } } });
  await analyse(page, 'https://vimeo.com/x');
  await page.waitForSelector('#video-preview:not(.hidden)');
  await page.click('#download-btn');
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#toast-container .toast'))
    .some((n) => n.textContent.startsWith('Error: ')));
  assert.ok((await toastTexts(page)).includes('Error: This link is not supported. Try a direct video link, or open the page in Browser Probe.'));
  assert.ok(await visible(page, '#video-preview'));
  assert.equal(await page.inputValue('#url-input'), 'https://vimeo.com/x');
  assert.ok(await page.isEnabled('#download-btn'));
});

test('titles, uploaders and error texts are shown as text, never as markup', async () => {
  const attack = '<img src=x onerror="window.__xss=1">';
  const playlist = { title: attack, entry_count: 1, entries: [{ title: attack }], truncated: false, limit: 50 };
  const page = await harness.newPage({ answers: {
    probe_url: [{ value: videoInfo({ title: attack, uploader: attack }) }, { error: `yt-dlp error: ${attack}` }],
    probe_playlist: { value: playlist },
  } });
  await analyse(page, 'https://vimeo.com/1');
  await page.waitForSelector('#video-preview:not(.hidden)');
  assert.equal(await page.textContent('#preview-title'), attack);
  assert.equal(await page.textContent('#preview-uploader'), attack);
  await analyse(page, 'https://vimeo.com/2');
  await page.waitForSelector('#probe-error:not(.hidden)');
  assert.ok((await toastTexts(page)).some((text) => text.includes('<img src=x')));
  await analyse(page, 'https://www.youtube.com/playlist?list=PL1');
  await page.waitForSelector('#playlist-preview:not(.hidden)');
  assert.equal(await page.textContent('#playlist-title'), attack);
  assert.equal(await page.textContent('#playlist-entries li'), attack);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.content img:not(#preview-thumbnail), #toast-container img').length), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
});

test('the URL field is normalised on blur and its icon follows the platform', async () => {
  const page = await harness.newPage();
  assert.equal(await page.textContent('#platform-icon'), '🔗');
  await page.fill('#url-input', 'www.bilibili.com/video/BV1');
  assert.equal(await page.textContent('#platform-icon'), '📺');
  await page.locator('#url-input').blur();
  assert.equal(await page.inputValue('#url-input'), 'http://www.bilibili.com/video/BV1');
  await page.fill('#url-input', 'https://x.com/a/status/1');
  assert.equal(await page.textContent('#platform-icon'), '𝕏');
});

test('an empty Analyze asks for a URL and calls nothing', async () => {
  const page = await harness.newPage();
  const before = (await callsOf(page)).length;
  await page.fill('#url-input', '   ');
  await page.click('#probe-btn');
  assert.ok((await toastTexts(page)).includes('Please paste a video URL first'));
  assert.equal((await callsOf(page)).length, before);
});

test('an Analyze before app.js has run probes by itself, and app.js shows the parked result', async () => {
  let releaseApp;
  const appHeld = new Promise((resolve) => { releaseApp = resolve; });
  const page = await harness.newPage({
    answers: { probe_url: { value: videoInfo({ title: 'Parked result' }) } },
    waitUntil: 'commit',
    waitReady: false,
    beforeGoto: (p) => p.route('**/app.js', async (route) => { await appHeld; await route.continue(); }),
  });
  await page.waitForSelector('#probe-btn[data-bootstrap-bound="1"]', { state: 'attached' });
  await page.fill('#url-input', 'https://vimeo.com/early');
  await page.click('#probe-btn');
  await page.waitForFunction(() => window.__pendingProbeResult !== undefined);
  const calls = await callsOf(page);
  assert.deepEqual(calls.map((c) => c.cmd), ['cancel_probe', 'probe_url']);
  assert.deepEqual(calls[1].args, { url: 'https://vimeo.com/early', cancelPrevious: true });
  assert.equal(await page.textContent('#preview-title'), 'Parked result');
  assert.ok(await page.isVisible('#video-preview'));
  assert.equal(await page.evaluate(() => window.__pendingProbeResult.type), 'video');

  releaseApp();
  await page.waitForSelector('body[data-app-ready="true"]', { state: 'attached' });
  assert.equal(await page.evaluate(() => window.__pendingProbeResult), undefined);
  assert.equal(await page.evaluate(() => videoInfo && videoInfo.title), 'Parked result');
  assert.equal(await page.evaluate(() => lastProbedUrl), 'https://vimeo.com/early');
  assert.deepEqual(page.pageErrors, []);
});

test('screenshots of the Home view with a preview, in both themes and languages', async () => {
  const shots = [
    { theme: 'light', lang: 'en', viewport: { width: 1100, height: 720 } },
    { theme: 'dark', lang: 'en', viewport: { width: 1100, height: 720 } },
    { theme: 'light', lang: 'zh', viewport: { width: 900, height: 600 } },
    { theme: 'dark', lang: 'zh', viewport: { width: 900, height: 600 } },
  ];
  for (const shot of shots) {
    const page = await harness.newPage({
      viewport: shot.viewport,
      storage: { 'app-theme': shot.theme, locale: shot.lang },
      answers: Object.assign(settingsWith({ theme: shot.theme, language: shot.lang }),
        { probe_url: { value: videoInfo() }, get_tasks: { value: [{ id: '1', status: 'completed' }, { id: '2', status: 'downloading' }] } }),
    });
    await analyse(page, 'https://www.youtube.com/watch?v=harbour');
    await page.waitForSelector('#video-preview:not(.hidden)');
    await page.waitForFunction(() => document.getElementById('preview-thumbnail').complete);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), shot.theme);
    await page.evaluate(() => { document.getElementById('toast-container').replaceChildren(); });
    await page.screenshot({ animations: 'disabled' });
    await saveScreenshot(page, `home-preview-${shot.theme}-${shot.lang}-${shot.viewport.width}`);
  }
});
