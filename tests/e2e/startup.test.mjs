import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Application, applicationEnvironment, buildDir, exeName } from './application.mjs';

// A yt-dlp on the search path that answers its version question only once the test creates `release`, and
// notes the clock when it answers. It answers by itself after 10 s, inside the check's 15 s limit: a check that
// timed out would take yt-dlp for missing and try to download it from its release host, off this machine.
function heldYtdlp() {
  const dir = mkdtempSync(join(tmpdir(), 'vd-e2e-ytdlp-'));
  const files = { dir, started: join(dir, 'started'), release: join(dir, 'release'), answered: join(dir, 'answered') };
  writeFileSync(join(dir, 'yt-dlp'), `#!/bin/sh
touch '${files.started}'
waited=0
while [ ! -e '${files.release}' ] && [ $waited -lt 200 ]; do sleep 0.05; waited=$((waited + 1)); done
date +%s%N > '${files.answered}'
echo 2024.01.01
`);
  chmodSync(join(dir, 'yt-dlp'), 0o755);
  return files;
}

describe('start-up while the yt-dlp check runs', () => {
  it('shows the window and loads the page, and answers the page only after the check', async () => {
    const ytdlp = heldYtdlp();
    const app = await Application.start(undefined, { extraEnv: { PATH: `${ytdlp.dir}:${process.env.PATH}` } });
    try {
      assert.ok(existsSync(ytdlp.started), 'the check has started');
      assert.ok(!existsSync(ytdlp.answered), 'the check has not answered');
      assert.deepEqual(await app.session.run('return document.visibilityState;'), { value: 'visible' });
      assert.deepEqual(await app.session.run(`
        window.answeredAt = null;
        __APP__.core.invoke('get_settings').then(() => { window.answeredAt = Date.now(); });
        return document.body.dataset.appReady ?? null;`), { value: null });

      // Time enough for a call that is not held to be answered.
      await delay(500);
      assert.deepEqual(await app.session.run('return window.answeredAt;'), { value: null });
      writeFileSync(ytdlp.release, '');
      await app.session.waitForPage('window.answeredAt !== null && document.body.dataset.appReady === "true"');
      const { value: answeredAt } = await app.session.run('return window.answeredAt;');
      const checkAnswered = Number(readFileSync(ytdlp.answered, 'utf8').trim()) / 1e6;
      assert.ok(answeredAt >= Math.floor(checkAnswered), `the call was answered ${checkAnswered - answeredAt} ms ` +
        'before the check ended');
      assert.match(app.log(), /\[INFO\]\[video_downloader_lib\] yt-dlp ready at yt-dlp\n/);
    } finally {
      writeFileSync(ytdlp.release, '');
      await app.stop();
      app.remove();
      rmSync(ytdlp.dir, { recursive: true, force: true });
    }
  });
});

describe('start-up without a display', () => {
  it('ends at once after "cannot open the display", before any yt-dlp check', () => {
    const ytdlp = heldYtdlp();
    const root = mkdtempSync(join(tmpdir(), 'vd-e2e-'));
    try {
      const folder = join(root, 'app');
      mkdirSync(folder);
      copyFileSync(join(buildDir, 'src', exeName), join(folder, exeName));
      const env = applicationEnvironment(root, { PATH: `${ytdlp.dir}:${process.env.PATH}` });
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      // A check that had begun would hold the process until the held yt-dlp answers, and leave its mark.
      const run = spawnSync(join(folder, exeName), [], { env, encoding: 'utf8', timeout: 20000 });
      assert.equal(run.status, 1, `ended by ${run.signal ?? 'itself'}: ${run.stderr}`);
      assert.match(run.stderr, /error while running RizuviDodizEdivededir: cannot open the display\n/);
      assert.ok(!existsSync(ytdlp.started), 'the yt-dlp check began');
    } finally {
      rmSync(root, { recursive: true, force: true });
      rmSync(ytdlp.dir, { recursive: true, force: true });
    }
  });
});
