// Closing the main window ends the whole process soon, whatever the commands were doing: their waits, transfers
// and tools end, and nothing they would have started next begins.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { Application, alive, buildDir, toolProcesses } from './application.mjs';
import { packageName, updateEnvironment, updateHost } from './update_host.mjs';

// Far longer than the process may take to end after the close; the stalled tools and servers outlast it.
const EXIT_LIMIT_MS = 10000;
const STALL_SECONDS = 120;

// A tool at `path` that answers its version question and otherwise notes its pid in `pids` and stalls.
function stallingTool(path, pids, { version, before = '' }) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, `#!/bin/sh
case "$1" in -version|--version) echo '${version}'; exit 0;; esac
${before}
echo $$ >> '${pids}'
exec sleep ${STALL_SECONDS}
`);
  chmodSync(path, 0o755);
}

function pidsIn(file) {
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : [];
}

async function waitFor(check, what, limitMs = 30000) {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

// A loopback http server that holds every request open until it closes; `arrived` holds each request's path
// and time.
async function stallingServer() {
  const arrived = [];
  const held = new Set();
  const server = createServer((request, response) => {
    arrived.push({ path: request.url, at: Date.now() });
    held.add(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    arrived,
    base: `http://127.0.0.1:${server.address().port}`,
    close() {
      for (const response of held) response.destroy();
      server.close();
    },
  };
}

// Starts `command` in the page without waiting for its answer.
async function startCommand(app, command, args) {
  assert.deepEqual(await app.session.run(
    '__APP__.core.invoke(arguments[0], arguments[1]).catch(() => {}); return true;', command, args), { value: true });
}

// Closes the main window and requires the process to end soon, with every tool it had started; gives the tools
// that ran at the close and the time of the close.
async function closeAndRequireExit(app) {
  const [pid] = app.processes();
  const tools = toolProcesses(pid);
  const closedAt = Date.now();
  // The driver answers the close only once the window has gone, which may be when the process has.
  const closing = app.session.closeWindow().catch(() => {});
  assert.ok(await app.waitForExit(EXIT_LIMIT_MS), 'the process still runs after the close');
  const took = Date.now() - closedAt;
  await closing;
  await waitFor(() => !tools.some(alive), 'the tools to end', 5000).catch(() => {});
  assert.deepEqual(tools.filter(alive), [], `tools outlived the process (it ended ${took} ms after the close)`);
  return { tools, closedAt };
}

describe('closing the main window while commands run', () => {
  it('ends a transcode at once, and its input stays as it was', async () => {
    const pids = join(tmpdir(), `vd-e2e-ffmpeg-${process.pid}-${Date.now()}`);
    let input;
    const app = await Application.start(undefined, {
      prepare: (folder) => {
        // The fake writes part of its output, then stalls as a long conversion would.
        stallingTool(join(folder, '3rd', 'ffmpeg'), pids,
          { version: 'ffmpeg version 9.9', before: 'for last; do :; done; printf half > "$last"' });
        input = join(folder, 'media', 'clip.mp4');
        mkdirSync(join(folder, 'media'));
        writeFileSync(input, 'the original clip');
        const task = JSON.parse(readFileSync('tests/service/sync/fixtures/bundle_compact.json', 'utf8')).tasks[0];
        writeFileSync(join(folder, 'tasks.json'), JSON.stringify(
          [{ ...task, output_path: join(folder, 'media'), output_file: input }]));
      },
    });
    try {
      const [{ id }] = (await app.invoke('get_tasks')).value;
      await startCommand(app, 'transcode_file', { id, opts: { output_format: 'mp4', use_gpu: false } });
      await waitFor(() => pidsIn(pids).length > 0, 'ffmpeg to start');
      const { tools } = await closeAndRequireExit(app);
      assert.ok(pidsIn(pids).every((pid) => tools.includes(pid)));
      assert.equal(readFileSync(input, 'utf8'), 'the original clip');
      assert.ok(!existsSync(join(app.folder, 'media', 'clip.transcode.tmp.mp4')), 'the partial output is gone');
    } finally {
      await app.stop();
      app.remove();
      rmSync(pids, { force: true });
    }
  });

  it('ends a stalled page analysis and sends no request afterwards', async () => {
    const pids = join(tmpdir(), `vd-e2e-ytdlp-${process.pid}-${Date.now()}`);
    const site = await stallingServer();
    const app = await Application.start(undefined, {
      prepare: (folder) => stallingTool(join(folder, '3rd', 'yt-dlp', 'yt-dlp'), pids, { version: '2024.01.01' }),
    });
    try {
      await startCommand(app, 'probe_url', { url: `${site.base}/watch?v=1` });
      await waitFor(() => site.arrived.length > 0, 'the analysis to ask the site');
      const { closedAt } = await closeAndRequireExit(app);
      await delay(2000);
      assert.deepEqual(site.arrived.filter((request) => request.at >= closedAt), [], 'the site was asked after the close');
    } finally {
      await app.stop();
      app.remove();
      site.close();
      rmSync(pids, { force: true });
    }
  });

  it('ends a stalled sync pull', async () => {
    const endpoint = await stallingServer();
    // No session bus, so the keyring question that comes before the request fails at once.
    const app = await Application.start(undefined, {
      extraEnv: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(tmpdir(), 'vd-e2e-no-bus')}` },
    });
    try {
      const { value: settings } = await app.invoke('get_settings');
      await app.invoke('save_settings', { newConfig: { ...settings, sync_endpoint: `${endpoint.base}/bundle` } });
      await startCommand(app, 'cloud_sync_pull', {});
      await waitFor(() => endpoint.arrived.length > 0, 'the pull to reach the endpoint');
      await closeAndRequireExit(app);
    } finally {
      await app.stop();
      app.remove();
      endpoint.close();
    }
  });

  it('ends an update download, and neither checks its signature nor starts the package', async () => {
    const root = mkdtempSync(join(tmpdir(), 'vd-e2e-host-'));
    const marker = join(root, 'started-with');
    const held = [];
    // The package's answer starts and then stalls.
    const host = await updateHost(root, marker, (request, response) => {
      if (request.url !== `/products/${packageName}`) return false;
      response.writeHead(200, { 'Content-Length': 1 << 30 });
      response.write(Buffer.alloc(1024));
      held.push(response);
      return true;
    });
    const app = await Application.start(undefined, {
      binary: join(buildDir, 'tests', 'update_e2e_app'),
      extraEnv: updateEnvironment(host, join(root, 'exit-status')),
    });
    try {
      await startCommand(app, 'install_app_update', { downloadUrl: `${host.host}/products/${packageName}` });
      await waitFor(() => held.length > 0, 'the package download to start');
      await closeAndRequireExit(app);
      await delay(1000);
      assert.deepEqual(host.requests, [`/products/${packageName}`], 'nothing was asked for after the package');
      assert.ok(!existsSync(marker), 'the package was started');
    } finally {
      for (const response of held) response.destroy();
      host.server.close();
      await app.stop();
      app.remove();
      rmSync(root, { recursive: true, force: true });
    }
  });
});
