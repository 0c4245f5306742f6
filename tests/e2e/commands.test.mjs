import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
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

  it('refuses a settings record of the wrong shape with the argument text and keeps the old one', async () => {
    const cases = [
      [{ newConfig: { max_concurrent: 'two' } },
        'invalid args `newConfig` for command `save_settings`: invalid type: string "two", expected usize'],
      [{}, 'invalid args `newConfig` for command `save_settings`: command save_settings missing required key newConfig'],
      [{ newConfig: null }, 'invalid args `newConfig` for command `save_settings`: invalid type: null, expected struct AppConfig'],
    ];
    for (const [args, expected] of cases) {
      assert.deepEqual(await app.invoke('save_settings', args), { rejected: expected }, JSON.stringify(args));
    }
    assert.equal((await app.invoke('get_settings')).value.max_concurrent, 4);
  });

  it('saves settings to config.json beside the executable', async () => {
    const { value: current } = await app.invoke('get_settings');
    const changed = { ...current, max_concurrent: 0, theme: 'dark', proxy: null };
    assert.deepEqual(await app.invoke('save_settings', { newConfig: changed }), { value: null });
    const { value: after } = await app.invoke('get_settings');
    assert.equal(after.max_concurrent, 0);
    assert.equal(after.theme, 'dark');
    const stored = JSON.parse(readFileSync(join(app.folder, 'config.json'), 'utf8'));
    assert.equal(stored.max_concurrent, 0);
    assert.equal(stored.theme, 'dark');
  });

  it('lists no tasks on a first start and cancels a probe that is not running', async () => {
    assert.deepEqual(await app.invoke('get_tasks'), { value: [] });
    assert.deepEqual(await app.invoke('cancel_probe'), { value: null });
  });
});
