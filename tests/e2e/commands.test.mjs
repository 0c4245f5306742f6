import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Application } from './application.mjs';

describe('commands of the real application', () => {
  let app;
  before(async () => { app = await Application.start(); });
  after(async () => { await app?.stop(); app?.remove(); });

  it('answers the locale commands at once', async () => {
    const preferred = await app.invoke('get_preferred_locale', { ignored: true });
    assert.ok(preferred.value === 'en' || preferred.value === 'zh', JSON.stringify(preferred));
    assert.deepEqual(await app.invoke('take_pending_ui_locale', {}), { value: null });
  });

  it('returns the fifteen settings in field order', async () => {
    const { value } = await app.session.run(`
      const settings = await __APP__.core.invoke('get_settings');
      return { keys: Object.keys(settings), settings };`);
    assert.deepEqual(value.keys, [
      'download_dir', 'max_concurrent', 'max_quality', 'gpu_transcode', 'auto_classify', 'language', 'theme',
      'max_retries', 'speed_limit', 'proxy', 'cookies_from_browser', 'cookies_file', 'download_subtitles',
      'subtitle_langs', 'sync_endpoint',
    ]);
    assert.equal(value.settings.max_concurrent, 4);
  });

  it('logs its start and the yt-dlp check before it answers commands', async () => {
    const log = app.log();
    assert.match(log, /\[INFO\]\[video_downloader_lib::logging\] RizuviDodizEdivededir started \(/);
    assert.match(log, /\[INFO\]\[video_downloader_lib\] yt-dlp ready at |\[ERROR\]\[video_downloader_lib\] yt-dlp not available/);
  });
});
