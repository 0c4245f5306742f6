'use strict';
// The Browser Probe's media hook in Debian's Chromium: local pages on 127.0.0.1 load streams through fetch,
// XMLHttpRequest, media elements and plain resources, and a stand-in for the shell's script interface records
// what the hook reports.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { findOnPath } = require('./support/harness');

const SCRIPTS = path.resolve(__dirname, '..', '..', 'src', 'engine', 'browser');
const HOOK = fs.readFileSync(path.join(SCRIPTS, 'media_hook.js'), 'utf8');
const RESCAN = fs.readFileSync(path.join(SCRIPTS, 'media_rescan.js'), 'utf8');

const PAGES = {
  '/plain': '<!doctype html><title>plain</title><p>nothing</p>',
  '/elements': `<!doctype html><title>elements</title>
    <video id="with-sources" muted><source src="media/one.webm" type="video/webm"><source src="/media/two.mp4?sig=1"></video>
    <video id="relative" src="clips/rel.webm" muted></video>
    <audio><source src="/media/sound.m3u8"></audio>
    <img src="/media/poster-stream.m3u8" alt="">`,
};

function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (PAGES[url.pathname] !== undefined) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(PAGES[url.pathname]);
      return;
    }
    // Every other address answers a few bytes that no decoder takes for media; /watch addresses are opened as
    // media documents, whose player element plays the page's own address.
    const type = url.pathname.startsWith('/watch') ? 'video/mp4' : 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    res.end('#EXTM3U\n');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The shell's script interface, as far as the probe window offers it: `mode` is 'invoke', 'emit' or 'none';
// a rejected invoke is simulated for the URLs listed in `rejectOnce`.
function installBridge({ mode, rejectOnce }) {
  window.__reports = [];
  const rejecting = new Set(rejectOnce || []);
  const core = {
    invoke(cmd, args) {
      window.__reports.push({ via: 'invoke', name: cmd, payload: args });
      if (rejecting.delete(args.url)) return Promise.reject('Command report_captured_url not allowed');
      return Promise.resolve(null);
    },
  };
  const event = {
    emit(name, payload) {
      window.__reports.push({ via: 'emit', name, payload });
      return Promise.resolve();
    },
  };
  window.__installBridge = (which) => {
    window.__APP__ = which === 'invoke' ? { core, event } : which === 'emit' ? { event } : {};
  };
  window.__installBridge(mode);
}

let server;
let browser;
let base;

test.before(async () => {
  server = await startServer();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: findOnPath('chromium'),
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
});

test.after(async () => {
  await browser.close();
  await new Promise((resolve) => server.close(resolve));
});

async function openPage(pagePath, bridge) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.pageErrors = errors;
  await page.addInitScript(installBridge, bridge || { mode: 'invoke' });
  await page.addInitScript(HOOK);
  await page.goto(base + pagePath, { waitUntil: 'load' });
  return page;
}

const reports = (page) => page.evaluate(() => window.__reports);
const reportedUrls = async (page) => (await reports(page)).map((r) => r.payload.url);

async function waitForReport(page, url) {
  await page.waitForFunction((u) => window.__reports.some((r) => r.payload.url === u), url);
}

// Loads `url` through fetch or XMLHttpRequest and waits for the answer.
function load(page, how, url) {
  return page.evaluate(async ([h, u]) => {
    if (h === 'fetch') {
      await (await fetch(u)).text();
      return;
    }
    await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.onloadend = resolve;
      xhr.open('GET', u);
      xhr.send();
    });
  }, [how, url]);
}

test('fetch and XMLHttpRequest report a stream once, with the page address, however often it loads', async () => {
  for (const how of ['fetch', 'xhr']) {
    const page = await openPage('/plain');
    const stream = `${base}/live/${how}/index.m3u8?token=abc`;
    for (let i = 0; i < 3; i++) await load(page, how, stream);
    await load(page, how, `${base}/live/${how}/master.m3u8`);
    await waitForReport(page, `${base}/live/${how}/master.m3u8`);
    const sent = (await reports(page)).filter((r) => r.payload.url === stream);
    assert.deepEqual(sent, [{ via: 'invoke', name: 'report_captured_url',
      payload: { url: stream, pageUrl: `${base}/plain` } }], how);
    assert.deepEqual(page.pageErrors, [], how);
    await page.context().close();
  }
});

test('segments, keys, scripts and other non-media addresses are never reported', async () => {
  const page = await openPage('/plain');
  const refused = [
    `${base}/live/seg-00001.ts`,
    `${base}/live/seg-00001.m4s?range=0-100`,
    `${base}/live/key.key`,
    `${base}/video.mp4?file=player.js`,
    `${base}/api/streams.json?kind=m3u8`,
    `${base}/plain-download`,
  ];
  for (const url of refused) await load(page, 'fetch', url);
  await load(page, 'xhr', 'data:application/vnd.apple.mpegurl,#EXTM3U');
  const sentinel = `${base}/after/video.mp4`;
  await load(page, 'fetch', sentinel);
  await waitForReport(page, sentinel);
  assert.deepEqual(await reportedUrls(page), [sentinel]);
  await page.context().close();
});

test('media elements: source children, relative addresses resolved, blob sources left out', async () => {
  const page = await openPage('/elements');
  const expected = [`${base}/media/one.webm`, `${base}/media/two.mp4?sig=1`, `${base}/clips/rel.webm`,
    `${base}/media/sound.m3u8`];
  for (const url of expected) await waitForReport(page, url);

  await page.evaluate(() => {
    const video = document.createElement('video');
    video.src = URL.createObjectURL(new Blob(['x'], { type: 'video/mp4' }));
    document.body.appendChild(video);
    const later = document.createElement('video');
    later.setAttribute('src', 'late/added.mp4');
    document.body.appendChild(later);
  });
  await waitForReport(page, `${base}/late/added.mp4`);
  const urls = await reportedUrls(page);
  assert.ok(!urls.some((u) => u.startsWith('blob:')), urls.join('\n'));
  assert.equal(new Set(urls).size, urls.length, 'each address once');
  for (const report of await reports(page)) assert.equal(report.payload.pageUrl, `${base}/elements`);
  await page.context().close();
});

test('resources loaded by any element are seen through resource timing', async () => {
  const page = await openPage('/elements');
  await waitForReport(page, `${base}/media/poster-stream.m3u8`);
  await page.context().close();
});

test('without invoke the reports go out as media-captured events with the same payload', async () => {
  const page = await openPage('/plain', { mode: 'emit' });
  const stream = `${base}/hls/playlist.m3u8?x=1`;
  await load(page, 'fetch', stream);
  await waitForReport(page, stream);
  assert.deepEqual(await reports(page), [{ via: 'emit', name: 'media-captured',
    payload: { url: stream, pageUrl: `${base}/plain` } }]);
  await page.context().close();
});

test('without any bridge the addresses wait once each in the pending list and go out when it appears', async () => {
  const page = await openPage('/plain', { mode: 'none' });
  const streams = [`${base}/q/a.m3u8`, `${base}/q/b.mpd`];
  for (const url of [...streams, ...streams]) await load(page, 'xhr', url);
  assert.deepEqual(await page.evaluate(() => window.__morlintPending), streams);
  assert.deepEqual(await reports(page), []);

  await page.evaluate(() => window.__installBridge('invoke'));
  for (const url of streams) await waitForReport(page, url);
  assert.deepEqual(await page.evaluate(() => window.__morlintPending), []);
  assert.deepEqual((await reports(page)).map((r) => r.via), ['invoke', 'invoke']);
  await page.context().close();
});

test('a refused report makes the address reportable again at its next sighting', async () => {
  const stream = `${base}/refused/index.m3u8`;
  const page = await openPage('/plain', { mode: 'invoke', rejectOnce: [stream] });
  await load(page, 'fetch', stream);
  await waitForReport(page, stream);
  await page.waitForTimeout(0);
  await load(page, 'fetch', stream);
  await page.waitForFunction((u) => window.__reports.filter((r) => r.payload.url === u).length === 2, stream);
  await load(page, 'fetch', stream);
  await load(page, 'fetch', `${base}/refused/sentinel.mp4`);
  await waitForReport(page, `${base}/refused/sentinel.mp4`);
  assert.equal((await reportedUrls(page)).filter((u) => u === stream).length, 2);
  await page.context().close();
});

test('the page itself is reported only when its address names a media file', async () => {
  const named = await openPage('/watch.mp4');
  await waitForReport(named, `${base}/watch.mp4`);
  await named.context().close();

  const query = await openPage('/watch?format=mp4');
  const sentinel = `${base}/q/sentinel.webm`;
  await load(query, 'fetch', sentinel);
  await waitForReport(query, sentinel);
  assert.deepEqual(await reportedUrls(query), [sentinel]);
  await query.context().close();
});

test('a re-injection installs a new scan but wraps fetch and open only once', async () => {
  const page = await openPage('/plain');
  const before = await page.evaluate(() => {
    window.__firstScan = window.__morlintScanVideos;
    window.__firstFetch = window.fetch;
    window.__firstOpen = XMLHttpRequest.prototype.open;
    return typeof window.__morlintScanVideos;
  });
  assert.equal(before, 'function');
  await page.evaluate(`window.__morlintHooked=false;${HOOK}`);
  const after = await page.evaluate(() => ({
    newScan: window.__morlintScanVideos !== window.__firstScan,
    sameFetch: window.fetch === window.__firstFetch,
    sameOpen: XMLHttpRequest.prototype.open === window.__firstOpen,
    hooked: window.__morlintHooked,
  }));
  assert.deepEqual(after, { newScan: true, sameFetch: true, sameOpen: true, hooked: true });

  // Only the first run's wrappers report, so one fetch is one report.
  const stream = `${base}/again/index.m3u8`;
  await load(page, 'fetch', stream);
  await load(page, 'fetch', `${base}/again/sentinel.mp4`);
  await waitForReport(page, `${base}/again/sentinel.mp4`);
  assert.equal((await reportedUrls(page)).filter((u) => u === stream).length, 1);

  // The rescan script runs the latest scan and never throws, with or without the hook.
  await page.evaluate(() => {
    const latest = window.__morlintScanVideos;
    window.__rescans = 0;
    window.__morlintScanVideos = () => { window.__rescans += 1; latest(); };
  });
  await page.evaluate(RESCAN);
  assert.equal(await page.evaluate(() => window.__rescans), 1);
  await page.evaluate(() => { delete window.__morlintScanVideos; });
  await page.evaluate(RESCAN);
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('the wrappers hand back what fetch and open give, errors included', async () => {
  const page = await openPage('/plain');
  const outcome = await page.evaluate(async (b) => {
    const answer = await fetch(`${b}/body/master.m3u8`);
    const text = await answer.text();
    let refused = '';
    try {
      await fetch('http://[::1');
    } catch (error) {
      refused = error.name;
    }
    const request = new Request(`${b}/req/object.m3u8`);
    await (await fetch(request)).text();
    return { status: answer.status, text, refused };
  }, base);
  assert.deepEqual(outcome, { status: 200, text: '#EXTM3U\n', refused: 'TypeError' });
  await waitForReport(page, `${base}/req/object.m3u8`);
  await page.context().close();
});
