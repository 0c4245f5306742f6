// What a hostile page shown in the Browser Probe can do to the real application: flood it with capture reports,
// or reach for the application's own page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Application } from './application.mjs';

const floodSeconds = 8;

// Fifty reports in flight for the whole flood, YouTube-looking so each one asks for a cookie export, and a page
// event without its page URL beside every tenth one. Tells the server when it is done.
const floodPage = `<!DOCTYPE html><title>flood</title><script>
const stop = Date.now() + ${floodSeconds * 1000};
let sent = 0;
async function reporter() {
  while (Date.now() < stop) {
    const n = sent++;
    const report = { pageUrl: 'https://www.youtube.com/watch?v=' + (n % 500),
                     url: 'https://rr1---sn-flood.googlevideo.com/videoplayback?id=' + n + '&mime=video%2Fmp4' };
    if (n % 10 === 0) __APP__.event.emit('media-captured', { url: report.url }).catch(() => {});
    try { await __APP__.core.invoke('report_captured_url', report); } catch (error) { /* counted as sent */ }
  }
}
Promise.all(Array.from({ length: 50 }, reporter)).then(() => fetch('/done?sent=' + sent));
</script>`;

// Our page's script and style, and our page in a frame and as the window's own page: none may load.
const reachingPage = `<!DOCTYPE html><title>reaching</title><script>
const loads = (tag, properties) => new Promise((resolve) => {
  const element = Object.assign(document.createElement(tag), properties);
  element.onload = () => resolve('loaded');
  element.onerror = () => resolve('refused');
  document.head.appendChild(element);
});
(async () => {
  const script = await loads('script', { src: 'app://localhost/scripts/bridge.js' });
  const style = await loads('link', { rel: 'stylesheet', href: 'app://localhost/styles.css' });
  await fetch('/outcome?script=' + script + '&style=' + style);
  document.body.appendChild(Object.assign(document.createElement('iframe'), { src: 'app://localhost/index.html' }));
  location.href = 'app://localhost/index.html';
})();
</script>`;

function threadsOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^Threads:\s+(\d+)/m.exec(status)[1]);
}

async function until(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

describe('hostile pages in the Browser Probe', () => {
  let app;
  let server;
  let base;
  let stopped = false;
  const seen = [];

  before(async () => {
    server = createServer((request, response) => {
      seen.push(request.url);
      const pages = { '/flood': floodPage, '/reaching': reachingPage };
      const page = pages[request.url];
      response.writeHead(page ? 200 : 204, { 'content-type': 'text/html' });
      response.end(page ?? '');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
    app = await Application.start();
  });
  after(async () => {
    server?.close();
    if (!stopped) await app?.stop();
    app?.remove();
  });

  it('loads neither our page nor its scripts in a probe page', async () => {
    assert.deepEqual(await app.invoke('open_browser_probe', { url: `${base}/reaching` }), { value: null });
    await until(() => seen.some((url) => url.startsWith('/outcome')), 20000, 'the reaching page');
    assert.equal(seen.find((url) => url.startsWith('/outcome')), '/outcome?script=refused&style=refused');
    await delay(1000);  // a navigation to our page would have committed by now
    assert.equal(seen.filter((url) => url === '/reaching').length, 1, 'the page stayed and was not loaded again');
  });

  it('costs bounded work for a flood of capture reports, and captured.json is written by the close', async () => {
    const [pid] = app.processes();
    await delay(1000);  // start-up's own tasks have settled
    const before = threadsOf(pid);
    assert.deepEqual(await app.invoke('open_browser_probe', { url: `${base}/flood` }), { value: null });
    let most = before;
    let calls = 0;
    while (!seen.some((url) => url.startsWith('/done'))) {
      most = Math.max(most, threadsOf(pid));
      // The main page's own calls are still answered.
      const { value: tasks } = await app.invoke('get_tasks');
      assert.deepEqual(tasks, []);
      calls += 1;
      await delay(100);
      assert.ok(calls < floodSeconds * 30, 'the flood page finished');
    }
    const sent = Number(/sent=(\d+)/.exec(seen.find((url) => url.startsWith('/done')))[1]);
    // The window's follow-ups, the capture flush and two cookie exports, not a thread per report.
    assert.ok(most <= before + 30, `threads went from ${before} to ${most}`);
    assert.ok(sent > 1000, `the page sent ${sent} reports`);

    const { value: listed } = await app.invoke('get_captured_urls');
    assert.equal(listed.length, 200);
    const log = app.log();
    assert.equal(log.match(/Probe WebView has no YouTube-related cookies yet/g)?.length, 1, 'once, not per capture');
    assert.equal(log.match(/Invalid media-captured payload/g)?.length, 1, 'once, not per event');

    await app.stop();
    stopped = true;
    const stored = JSON.parse(readFileSync(join(app.root, 'home', '.local', 'share', 'RizuviDodizEdivededir',
      'captured.json'), 'utf8'));
    assert.equal(stored.length, 200);
    assert.ok(stored.some((entry) => entry.media_url.includes(`?id=${sent - 1}&`)), 'the last report is stored');
  });
});
