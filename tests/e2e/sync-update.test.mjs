import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Application, buildDir } from './application.mjs';
import { updateEnvironment, updateHost } from './update_host.mjs';

describe('sync bundles through the commands the page calls', () => {
  it('exports, then imports by merging task ids and by replacing the list', async () => {
    const app = await Application.start();
    try {
      const settings = (await app.invoke('get_settings')).value;
      await app.invoke('save_settings', { newConfig: { ...settings, max_concurrent: 2 } });
      const exported = (await app.invoke('export_sync_bundle', { path: null })).value;
      assert.equal(dirname(exported), join(app.root, 'home', '.local', 'share', 'RizuviDodizEdivededir'));
      assert.match(exported, /sync-export-\d+\.json$/);
      const written = JSON.parse(readFileSync(exported, 'utf8'));
      assert.equal(written.version, 1);
      assert.deepEqual(written.tasks, []);
      assert.equal(written.settings.max_concurrent, 2);

      // Another installation's bundle: two tasks, one of them downloading there, and its own settings.
      const other = JSON.parse(readFileSync('tests/service/sync/fixtures/bundle_compact.json', 'utf8'));
      other.tasks.push({ ...other.tasks[0], id: 'second', status: 'downloading' });
      other.settings.max_concurrent = 6;
      const otherPath = join(app.root, 'other.json');
      writeFileSync(otherPath, JSON.stringify(other));

      assert.deepEqual(await app.invoke('import_sync_bundle', { path: otherPath, merge: true }),
        { value: 'Imported 2 new tasks' });
      const tasks = (await app.invoke('get_tasks')).value;
      assert.deepEqual(tasks.map((task) => [task.id, task.status]),
        [[other.tasks[0].id, 'completed'], ['second', 'paused']]);
      assert.equal((await app.invoke('get_settings')).value.max_concurrent, 6);
      assert.deepEqual(await app.invoke('import_sync_bundle', { path: otherPath }), { value: 'Imported 0 new tasks' });

      assert.deepEqual(await app.invoke('import_sync_bundle', { path: exported, merge: false }),
        { value: 'Full sync import completed' });
      assert.deepEqual((await app.invoke('get_tasks')).value, []);
      assert.equal((await app.invoke('get_settings')).value.max_concurrent, 2);
      assert.deepEqual(JSON.parse(readFileSync(join(app.folder, 'tasks.json'), 'utf8')), []);

      writeFileSync(otherPath, JSON.stringify({ ...other, version: 2 }));
      assert.deepEqual(await app.invoke('import_sync_bundle', { path: otherPath }),
        { rejected: 'Sync bundle version 2 is newer than supported (1)' });
      assert.deepEqual((await app.invoke('get_tasks')).value, []);
    } finally {
      await app.stop();
      app.remove();
    }
  });
});

describe('the update road', () => {
  it('answers in a build without an update host that updates are not available there, and the About dialog says so', async () => {
    const app = await Application.start();
    try {
      assert.deepEqual(await app.invoke('check_app_update_cmd'),
        { rejected: 'Update checks are not available in this build' });
      assert.deepEqual(await app.invoke('install_app_update',
        { downloadUrl: 'https://127.0.0.1:1/products/RizuviDodizEdivededir_Setup_1.2.0.AppImage' }),
      { rejected: 'Updates are not available in this build' });
      await app.session.run("document.getElementById('about-btn').click(); return true;");
      await app.session.waitForPage("!document.getElementById('update-error').classList.contains('hidden')");
      assert.deepEqual(await app.session.run("return document.getElementById('update-error').textContent;"),
        { value: 'Update checks are not available in this build' });
    } finally {
      await app.stop();
      app.remove();
    }
  });

  it('checks, installs the signed package, starts it and ends the application with status 0', async () => {
    const root = mkdtempSync(join(tmpdir(), 'vd-e2e-host-'));
    const marker = join(root, 'started-with');
    const exitStatus = join(root, 'exit-status');
    const host = await updateHost(root, marker);
    const app = await Application.start(undefined, {
      binary: join(buildDir, 'tests', 'update_e2e_app'),
      extraEnv: updateEnvironment(host, exitStatus),
    });
    try {
      const info = (await app.invoke('check_app_update_cmd')).value;
      assert.equal(info.updateAvailable, true);
      assert.equal(info.downloadUrl, `${host.host}/products/RizuviDodizEdivededir_Setup_1.2.0.AppImage`);
      // The application may be gone before the answer reaches the page.
      await app.invoke('install_app_update', { downloadUrl: info.downloadUrl }).catch(() => {});
      assert.ok(await app.waitForExit(), 'the application ended');
      const deadline = Date.now() + 20000;
      while (!existsSync(marker) && Date.now() < deadline) await delay(50);
      assert.equal(readFileSync(marker, 'utf8'), '\n', 'started without arguments');
      assert.equal(readFileSync(exitStatus, 'utf8'), '0');
      assert.match(app.log(), /Temporary file cleanup complete\./, 'the exit steps ran');
    } finally {
      host.server.close();
      await app.stop();
      app.remove();
      rmSync(root, { recursive: true, force: true });
    }
  });
});
