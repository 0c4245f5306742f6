import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exeName } from './application.mjs';
import { downloadInto, sendClip, startWithClipServer, stopWithClipServer } from './media.mjs';

// A page that plays a clip and fetches a manifest, the clip itself (with byte ranges) and the manifest.
function servePage(clipPath) {
  const clip = readFileSync(clipPath);
  const page = `<!DOCTYPE html><title>video page</title>
<video src="/clip.mp4" muted autoplay></video>
<script>fetch('/master.m3u8?token=1').catch(() => {});</script>`;
  return createServer((request, response) => {
    if (request.url === '/page') {
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(page);
    } else if (request.url.startsWith('/master.m3u8')) {
      response.writeHead(200, { 'Content-Type': 'application/vnd.apple.mpegurl' }).end('#EXTM3U\n');
    } else if (request.url === '/clip.mp4') {
      sendClip(clip, request, response);
    } else {
      response.writeHead(404).end();
    }
  });
}

// The Browser view as the user drives it: its URL field and its Open Probe button.
async function openProbe(app, url) {
  await app.session.run(`
    document.querySelector('.nav-item[data-view="browser"]').click();
    const field = document.getElementById('browser-url');
    field.value = arguments[0];
    field.dispatchEvent(new Event('change'));
    document.getElementById('browser-open-btn').click();
    return true;`, url);
}

const listedMedia = 'return [...document.querySelectorAll("#captured-list .captured-media")].map((e) => e.textContent);';

describe('the Browser Probe of the real application', () => {
  let started;
  let app;
  let base;

  before(async () => {
    started = await startWithClipServer(servePage);
    ({ app, base } = started);
  });
  after(() => stopWithClipServer(started));

  it('lists the streams a probed page loads and keeps them in captured.json', async () => {
    await openProbe(app, `${base}/page`);
    await app.session.waitForPage('document.querySelectorAll("#captured-list .captured-media").length === 2', 60000);
    const { value: listed } = await app.session.run(listedMedia);
    assert.deepEqual(new Set(listed), new Set([`${base}/clip.mp4`, `${base}/master.m3u8?token=1`]));
    const { value: recommended } = await app.session.run(
      'return document.querySelectorAll("#captured-list .recommended").length;');
    assert.equal(recommended, 1);
    const stored = JSON.parse(readFileSync(join(app.root, 'home', '.local', 'share', 'RizuviDodizEdivededir',
      'captured.json'), 'utf8'));
    assert.deepEqual(new Set(stored.map((entry) => entry.media_url)), new Set(listed));
  });

  it('downloads a probed media file with Download Selected', async () => {
    const downloads = await downloadInto(app, 'downloads');

    // Another page: the list starts again, and a media URL is a capture of itself.
    await openProbe(app, `${base}/clip.mp4`);
    await app.session.waitForPage(
      `document.querySelectorAll("#captured-list .captured-media").length === 1`, 60000);
    const { value: listed } = await app.session.run(listedMedia);
    assert.deepEqual(listed, [`${base}/clip.mp4`]);
    await app.session.run('document.getElementById("browser-download-btn").click(); return true;');

    await app.session.waitForPage('window.completed.length > 0', 60000);
    const { value: tasks } = await app.invoke('get_tasks');
    assert.equal(tasks.length, 1);
    assert.equal(tasks[0].url, `${base}/clip.mp4`);
    assert.equal(tasks[0].status, 'completed');
    assert.ok(existsSync(tasks[0].output_file) && statSync(tasks[0].output_file).size > 0, tasks[0].output_file);
  });

  it('closes the probe with the main window, so the application ends', async () => {
    assert.deepEqual(await app.invoke('close_browser_probe'), { value: null });
    await openProbe(app, `${base}/page`);
    await app.session.waitForPage('document.querySelectorAll("#captured-list .captured-media").length === 2', 60000);
    await app.session.closeWindow().catch(() => {});
    assert.ok(await app.waitForExit(), 'the application ended: no probe window and no rescan loop kept it');
    assert.match(app.log(), /Temporary file cleanup complete\./);
  });
});

describe('start-up with an unreadable capture store', () => {
  it('stops before any window with the store error', () => {
    const root = mkdtempSync(join(tmpdir(), 'vd-e2e-'));
    try {
      const data = join(root, 'share', 'RizuviDodizEdivededir');
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, 'captured.json'), Buffer.from([0x5b, 0xff, 0xfe, 0x5d]));
      const folder = join(root, 'app');
      mkdirSync(folder);
      copyFileSync(join(process.env.VD_BUILD_DIR, 'src', exeName), join(folder, exeName));
      const run = spawnSync(join(folder, exeName), [], {
        env: { ...process.env, HOME: root, XDG_DATA_HOME: join(root, 'share'), XDG_CONFIG_HOME: join(root, 'config') },
        timeout: 20000,
        encoding: 'utf8',
      });
      assert.equal(run.signal, null, 'it ended on its own');
      assert.notEqual(run.status, 0);
      assert.match(run.stderr, /^Failed to initialize captured URL store: Io\(/m);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
