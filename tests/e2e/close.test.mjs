import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Application, alive, descendants } from './application.mjs';

describe('closing the main window', () => {
  it('runs the shutdown routine, then the exit steps, and leaves nothing running', async () => {
    const app = await Application.start();
    try {
      mkdirSync(join(app.folder, '3rd', '_download'), { recursive: true });
      writeFileSync(join(app.root, 'temp', 'ffmpeg-release-essentials.zip'), 'x');
      assert.deepEqual(await app.invoke('get_tasks'), { value: [] });
      const [pid] = app.processes();
      const helpers = descendants(pid);
      assert.ok(helpers.length > 0, 'the web view runs in helper processes');
      await app.session.closeWindow().catch(() => {});
      assert.ok(await app.waitForExit(), 'the application ended');

      const log = app.log();
      const start = log.lastIndexOf('RizuviDodizEdivededir started');
      const lines = log.slice(start).split('\n').map((line) => line.replace(/^\[[^\]]*\]/, ''));
      const shutdown = '[INFO][video_downloader_lib::engine::probe_session] No owned yt-dlp processes to kill on exit';
      const exitSteps = [
        '[INFO][video_downloader_lib] Cleaning up temporary files on exit...',
        '[INFO][video_downloader_lib] Removed 3rd/_download temp directory',
        '[INFO][video_downloader_lib] Temporary file cleanup complete.',
      ];
      const relevant = lines.filter((line) => line === shutdown || exitSteps.includes(line));
      assert.deepEqual(relevant, [shutdown, shutdown, ...exitSteps]);

      assert.deepEqual(JSON.parse(readFileSync(join(app.folder, 'tasks.json'), 'utf8')), []);
      assert.ok(!existsSync(join(app.folder, '3rd', '_download')));
      assert.ok(!existsSync(join(app.root, 'temp', 'ffmpeg-release-essentials.zip')));
      const deadline = Date.now() + 20000;
      while (helpers.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(helpers.filter(alive), []);
    } finally {
      await app.stop();
      app.remove();
    }
  });
});
