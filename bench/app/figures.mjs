// The application benchmark (bench/run_app builds the application and runs this under Xvfb): the real
// application over WebKitWebDriver, loopback servers only. Prints a Markdown report, one section per figure, each
// with the command that produced it, and a summary of the goals at the end.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { promisify } from 'node:util';
import { Application, applicationEnvironment, buildDir, exeName } from '../../tests/e2e/application.mjs';
import { downloadInto, makeClip } from '../../tests/e2e/media.mjs';
import { startFileServer } from './file_server.mjs';
import { treeCpuSeconds, treePss } from './processes.mjs';
import { makeTasks } from '../../tests/e2e/task_list.mjs';

const require = createRequire(import.meta.url);
const { findOnPath, startStaticServer } = require('../../tests/ui/support/harness.js');

const TASK_COUNT = 10000;
const MIB = 1024 * 1024;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ms = (value) => `${value.toFixed(0)} ms`;
const list = (values, unit = '') => values.map((value) => `${value.toFixed(0)}${unit}`).join(', ');
const summary = [];

function goal(name, figure, met) {
  summary.push({ name, figure, met });
}

function section(title, command, how) {
  console.log(`\n## ${title}\n\ncommand: \`${command}\`\n\n${how}\n`);
}

// A fresh application folder under a new root, with `files` ({name: text}) beside the executable.
function freshRoot(files = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vd-bench-'));
  const folder = join(root, 'app');
  mkdirSync(folder);
  mkdirSync(join(root, 'home'));
  copyFileSync(join(buildDir, 'src', exeName), join(folder, exeName));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
  return root;
}

// The page's start-up outcome as a WebDriver wait condition. Its first evaluation also starts watching the body,
// so the moment the marker is set is taken from the page's clock (`seen` says whether it was set before that).
const READY_MARKER = `(() => {
  if (!window.__benchReady && document.body) {
    const mark = (seen) => {
      if (!window.__benchReady && document.body.dataset.appReady) {
        window.__benchReady = { at: Date.now(), state: document.body.dataset.appReady, seen };
      }
    };
    mark('before the first look');
    if (!window.__benchObserver) {
      window.__benchObserver = new MutationObserver(() => mark('watched'));
      window.__benchObserver.observe(document.body, { attributes: true, attributeFilter: ['data-app-ready'] });
    }
  }
  return Boolean(window.__benchReady);
})()`;

async function withApplication(options, body, root = undefined) {
  const app = await Application.start(root, { ready: READY_MARKER, ...options });
  try {
    return await body(app);
  } finally {
    await app.stop();
    app.remove();
  }
}

async function pageValue(app, script, ...args) {
  const answer = await app.session.run(script, ...args);
  if ('rejected' in answer) throw new Error(`page script failed: ${answer.rejected}`);
  return answer.value;
}

// Like pageValue for work that may outlast WebDriver's script time limit: it runs on in the page and is polled.
async function pageWork(app, script, ...args) {
  await pageValue(app, `
    window.__benchWork = undefined;
    const work = async (...args) => { ${script} };
    work(...arguments).then((value) => { window.__benchWork = { value }; },
      (error) => { window.__benchWork = { error: String(error) }; });
    return true;`, ...args);
  await app.session.waitForPage('window.__benchWork !== undefined', 600000);
  const done = await pageValue(app, 'return window.__benchWork;');
  if ('error' in done) throw new Error(`page work failed: ${done.error}`);
  return done.value;
}

// 1. Processes started per ffmpeg and ffprobe run: stand-ins on the search path log each start, then exec the
// real tool.
async function tools() {
  section('1. Tools: processes started per ffmpeg or ffprobe run', 'bench/run_app tools',
    'Two direct downloads, one after the other in one application, of a one-second H.264 clip from a loopback ' +
    'server, each with its finishing steps (media info, thumbnail). yt-dlp, ffmpeg and ffprobe on the search ' +
    'path are stand-ins that log every start and exec the real tool; starts before the first download (the ' +
    'yt-dlp check at start-up) are not counted.');
  const dir = mkdtempSync(join(tmpdir(), 'vd-bench-tools-'));
  const log = join(dir, 'starts.log');
  for (const name of ['yt-dlp', 'ffmpeg', 'ffprobe']) {
    const wrapper = join(dir, name);
    writeFileSync(wrapper, `#!/bin/sh\necho "${name} $*" >> '${log}'\nexec '${findOnPath(name)}' "$@"\n`);
    chmodSync(wrapper, 0o755);
  }
  writeFileSync(log, '');
  const logged = () => readFileSync(log, 'utf8').split('\n').filter(Boolean);
  const clipDir = mkdtempSync(join(tmpdir(), 'vd-bench-clip-'));
  makeClip(join(clipDir, 'clip.mp4'));
  const served = await startFileServer(readFileSync(join(clipDir, 'clip.mp4')), 64 * MIB);
  try {
    const downloads = await withApplication({ extraEnv: { PATH: `${dir}:${process.env.PATH}` } }, async (app) => {
      await downloadInto(app, 'downloads');
      const each = [];
      for (const name of ['first', 'second']) {
        const before = logged().length;
        await app.invoke('add_download', { url: `${served.base}/${name}.mp4`, opts: null });
        await app.session.waitForPage(`window.completed.length >= ${each.length + 1}`, 60000);
        // The thumbnail comes after task-completed.
        await delay(1000);
        each.push({ name, starts: logged().slice(before) });
      }
      return each;
    });
    console.log('| download | ffmpeg runs | ffmpeg version tests | ffprobe runs | ffprobe version tests | other starts | ' +
      'processes per ffmpeg or ffprobe run |\n|---|---|---|---|---|---|---|');
    const perRun = {};
    for (const { name, starts } of downloads) {
      const count = (tool, version) => starts.filter((line) => line.startsWith(`${tool} `) &&
        /(^| )--?version( |$)/.test(line) === version).length;
      const runs = count('ffmpeg', false) + count('ffprobe', false);
      const other = starts.length - runs - count('ffmpeg', true) - count('ffprobe', true);
      perRun[name] = runs > 0 ? starts.length / runs : NaN;
      console.log(`| ${name} | ${count('ffmpeg', false)} | ${count('ffmpeg', true)} | ${count('ffprobe', false)} | ` +
        `${count('ffprobe', true)} | ${other} | ${perRun[name].toFixed(2)} |`);
    }
    console.log('\ngoal: 1 process per run (the first question of a process may still ask a tool on the search ' +
      'path once)');
    goal('1. an ffmpeg or ffprobe run starts no other process', `${perRun.second.toFixed(2)} processes per run ` +
      `(first download of the process ${perRun.first.toFixed(2)})`, perRun.second === 1);
  } finally {
    served.server.close();
    rmSync(dir, { recursive: true, force: true });
    rmSync(clipDir, { recursive: true, force: true });
  }
}

// 2. Connections for one HLS stream fetched by the segment workers.
async function hls(runs) {
  section('2. Connections: one HLS stream', `bench/run_app hls --runs ${runs}`,
    `\`build-bench/bench/hls_connections_bench 200 ${runs}\`: one HLS stream of 200 segments from a loopback ` +
    'server of its own through download_hls with ffmpeg off the search path, so the segment workers fetch it; ' +
    'the server counts the connections it accepted and the requests it answered.');
  const { stdout } = await promisify(execFile)(join(buildDir, 'bench', 'hls_connections_bench'), ['200', `${runs}`]);
  console.log(stdout.trim());
  const rows = stdout.split('\n').filter((line) => /^\| \d+ \|/.test(line)).map((line) => line.split('|').map(Number));
  const connections = median(rows.map((row) => row[3]));
  const requests = median(rows.map((row) => row[2]));
  console.log('\ngoal: at most one connection per segment worker (eight) and the playlist\'s');
  goal('2. connections for one HLS stream', `${connections} connects for ${requests} requests (median)`,
    connections <= 9);
}

// 4. 10,000 tasks: get_tasks in the page, a save of tasks.json, the Tasks view's first screen and its scrolling.
async function tasks(runs) {
  section(`4. ${TASK_COUNT.toLocaleString('en')} tasks`, `bench/run_app tasks --runs ${runs}`,
    `tasks.json with ${TASK_COUNT.toLocaleString('en')} finished, failed, cancelled and paused tasks beside a fresh ` +
    'application, one start per run. In the page: ten calls of `__APP__.core.invoke("get_tasks")` after start-up ' +
    '(the first and the median of the other nine); a click on the Tasks item of the sidebar until a frame has ' +
    'been drawn with rows in #task-list; then one screen of scrolling per frame over 120 frames (the longest ' +
    'frame, smooth when none took over 50 ms); five `delete_task` calls, each timed in the page and, from the ' +
    'benchmark, until tasks.json was replaced (the latter includes one WebDriver request).');
  const results = [];
  for (let run = 0; run < runs; run += 1) {
    const downloads = join(tmpdir(), 'vd-bench-downloads');
    const root = freshRoot({ 'tasks.json': JSON.stringify(makeTasks(TASK_COUNT, downloads), null, 2) });
    results.push(await withApplication({}, async (app) => {
      const calls = await pageWork(app, `
        const times = [];
        let count = 0;
        for (let i = 0; i < 10; i += 1) {
          const started = performance.now();
          count = (await __APP__.core.invoke('get_tasks')).length;
          times.push(performance.now() - started);
        }
        return { times, count };`);
      if (calls.count !== TASK_COUNT) throw new Error(`get_tasks gave ${calls.count} tasks`);
      const view = await pageWork(app, `
        const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
        const started = performance.now();
        document.querySelector('.sidebar .nav-item[data-view="tasks"]').click();
        while (!document.querySelector('#task-list [data-task-id]')) await frame();
        await frame();
        const firstScreen = performance.now() - started;
        const rows = document.querySelectorAll('#task-list [data-task-id]').length;
        let scroller = document.getElementById('task-list');
        while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
        const frames = [];
        let last = performance.now();
        for (let i = 0; i < 120 && scroller; i += 1) {
          scroller.scrollTop += scroller.clientHeight;
          await new Promise((done) => requestAnimationFrame(done));
          const now = performance.now();
          frames.push(now - last);
          last = now;
        }
        return { firstScreen, rows, longestFrame: Math.max(...frames), medianFrame: frames.sort((a, b) => a - b)[60] };`);
      const ids = (await app.invoke('get_tasks')).value.slice(0, 5).map((task) => task.id);
      const saves = [];
      for (const id of ids) {
        const replaced = new Promise((done) => {
          const watcher = watch(app.folder, (event, name) => {
            if (name === 'tasks.json' && event === 'rename') {
              watcher.close();
              done(performance.now());
            }
          });
        });
        const sent = performance.now();
        const roundTrip = await pageWork(app, `
          const started = performance.now();
          await __APP__.core.invoke('delete_task', { id: args[0] });
          return performance.now() - started;`, id);
        saves.push({ roundTrip, untilReplaced: (await replaced) - sent });
      }
      return { calls, view, saves };
    }, root));
  }
  console.log('| run | get_tasks first ms | get_tasks later ms (median) | Tasks view first screen ms | rows in the DOM | ' +
    'longest scroll frame ms | delete_task round trip ms (median) | until tasks.json replaced ms (median) |\n' +
    '|---|---|---|---|---|---|---|---|');
  results.forEach((result, run) => {
    console.log(`| ${run + 1} | ${result.calls.times[0].toFixed(0)} | ${median(result.calls.times.slice(1)).toFixed(0)} | ` +
      `${result.view.firstScreen.toFixed(0)} | ${result.view.rows} | ${result.view.longestFrame.toFixed(0)} | ` +
      `${median(result.saves.map((save) => save.roundTrip)).toFixed(0)} | ` +
      `${median(result.saves.map((save) => save.untilReplaced)).toFixed(0)} |`);
  });
  const getFirst = median(results.map((result) => result.calls.times[0]));
  const getLater = median(results.map((result) => median(result.calls.times.slice(1))));
  const save = median(results.map((result) => median(result.saves.map((one) => one.untilReplaced))));
  const firstScreen = median(results.map((result) => result.view.firstScreen));
  console.log(`\nmedians: get_tasks ${ms(getFirst)} first, ${ms(getLater)} later (goal <= 100 ms); a save ` +
    `${ms(save)} (goal <= 100 ms); the Tasks view's first screen ${ms(firstScreen)} (goal <= 300 ms)`);
  goal('4. get_tasks in the page, 10,000 tasks', `${ms(getFirst)} first, ${ms(getLater)} later`,
    getFirst <= 100 && getLater <= 100);
  goal('4. a change that saves tasks.json, 10,000 tasks', ms(save), save <= 100);
  goal('4. the Tasks view\'s first screen, 10,000 tasks', ms(firstScreen), firstScreen <= 300);
  // Smooth: no frame of the scroll took longer than three frames at 60 Hz.
  const longestFrame = Math.max(...results.map((result) => result.view.longestFrame));
  const medianFrame = median(results.map((result) => result.view.medianFrame));
  goal('4. scrolling the Tasks view, a screen per frame', `longest frame ${ms(longestFrame)}, median ` +
    `${ms(medianFrame)}`, longestFrame <= 50);
}

// Starts `command` in a process group of its own; gives the child and a function that ends the group.
function startGroup(command, args, env) {
  const child = spawn(command, args, { env, stdio: 'ignore', detached: true });
  const end = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = once(child, 'exit');
    process.kill(-child.pid, 'SIGTERM');
    const timeout = delay(5000).then(() => 'late');
    if ((await Promise.race([exited, timeout])) === 'late') process.kill(-child.pid, 'SIGKILL');
  };
  return { child, end };
}

function pssRow(label, pss) {
  const parts = Object.entries(pss.byName).sort((a, b) => b[1] - a[1])
    .map(([name, mib]) => `${name} ${mib.toFixed(0)}`).join(', ');
  return `| ${label} | ${pss.total.toFixed(0)} | ${pss.dirty.toFixed(0)} | ${parts} |`;
}

// 5. Idle PSS of the application with its window open, and of Chromium in app mode on the same page.
async function memory(runs, settle) {
  section('5. Memory: idle with the window open', `bench/run_app memory --runs ${runs} --settle ${settle}`,
    `The application started without WebDriver on a fresh folder (no tasks), and \`chromium --app=URL\` on ui/ ` +
    `served from 127.0.0.1 with a fresh profile; after ${settle} s the PSS of the process and everything below ` +
    'it (/proc/PID/smaps_rollup), in MiB. PSS shares each library\'s pages among every process that maps it, ' +
    'other programs\' WebKit processes on the machine included, so it varies with what else runs; the private ' +
    'dirty memory (written pages) is the tree\'s own.');
  const ours = [];
  const chromium = [];
  const pageServer = await startStaticServer();
  try {
    for (let run = 0; run < runs; run += 1) {
      const root = freshRoot();
      const started = startGroup(join(root, 'app', exeName), [], applicationEnvironment(root));
      await delay(settle * 1000);
      ours.push(treePss(started.child.pid));
      await started.end();
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });

      const profile = mkdtempSync(join(tmpdir(), 'vd-bench-chromium-'));
      const browser = startGroup(findOnPath('chromium'), ['--no-sandbox', '--no-first-run',
        '--no-default-browser-check', `--user-data-dir=${profile}`,
        `--app=http://127.0.0.1:${pageServer.address().port}/index.html`], process.env);
      await delay(settle * 1000);
      chromium.push(treePss(browser.child.pid));
      await browser.end();
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  } finally {
    pageServer.close();
  }
  console.log('| run | PSS MiB | private dirty MiB | PSS by process, MiB |\n|---|---|---|---|');
  ours.forEach((pss, run) => console.log(pssRow(`ours ${run + 1}`, pss)));
  chromium.forEach((pss, run) => console.log(pssRow(`chromium --app ${run + 1}`, pss)));
  const oursMedian = median(ours.map((pss) => pss.total));
  const chromiumMedian = median(chromium.map((pss) => pss.total));
  console.log(`\nmedians: ours ${oursMedian.toFixed(0)} MiB (goal <= 200), Chromium in app mode ` +
    `${chromiumMedian.toFixed(0)} MiB`);
  goal('5. idle PSS with the window open', `${oursMedian.toFixed(0)} MiB (Chromium --app ` +
    `${chromiumMedian.toFixed(0)} MiB)`, oursMedian <= 200);
}

// 6. From exec to the page's ready marker.
async function startup(runs) {
  section('6. Start-up: exec to the page\'s ready marker', `bench/run_app startup --runs ${runs}`,
    'WebKitWebDriver starts a launcher that writes the clock and execs the application on a fresh folder; the ' +
    'page\'s navigation timing and the moment its body gets data-app-ready (watched from the first WebDriver ' +
    'look) are on the same clock. Debian\'s yt-dlp is on the search path, so start-up includes its check.');
  const dir = mkdtempSync(join(tmpdir(), 'vd-bench-launch-'));
  const mark = join(dir, 'exec-ns');
  const launcher = join(dir, 'launch');
  writeFileSync(launcher, `#!/bin/sh\ndate +%s%N > '${mark}'\nexec "$@"\n`);
  chmodSync(launcher, 0o755);
  const results = [];
  try {
    for (let run = 0; run < runs; run += 1) {
      // Without waiting for page loads, WebDriver's first look comes before the page has started up.
      results.push(await withApplication({ launcher, capabilities: { pageLoadStrategy: 'none' } }, async (app) => {
        const page = await pageValue(app, `
          const navigation = performance.getEntriesByType('navigation')[0];
          return { origin: performance.timeOrigin, loaded: navigation.loadEventEnd,
                   parsed: navigation.domContentLoadedEventEnd, ready: window.__benchReady };`);
        const exec = Number(readFileSync(mark, 'utf8').trim()) / 1e6;
        return { navigation: page.origin - exec, parsed: page.origin + page.parsed - exec,
          loaded: page.origin + page.loaded - exec, ready: page.ready.at - exec, state: page.ready.state,
          seen: page.ready.seen };
      }));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  console.log('| run | navigation start ms | DOMContentLoaded ms | load ms | ready marker ms | marker | set |\n' +
    '|---|---|---|---|---|---|---|');
  results.forEach((result, run) => console.log(`| ${run + 1} | ${result.navigation.toFixed(0)} | ` +
    `${result.parsed.toFixed(0)} | ${result.loaded.toFixed(0)} | ${result.ready.toFixed(0)} | ${result.state} | ` +
    `${result.seen} |`));
  const ready = median(results.map((result) => result.ready));
  console.log(`\nmedian from exec to the ready marker: ${ms(ready)} (goal <= 1000 ms); each run: ` +
    `${list(results.map((result) => result.ready))} ms`);
  goal('6. exec to the page\'s ready marker', ms(ready), ready <= 1000);
}

// The clip server of the download figures: 32 MiB files (a real clip padded with zeros) at 1 MiB/s per connection.
async function startDownloadServer() {
  const clipDir = mkdtempSync(join(tmpdir(), 'vd-bench-clip-'));
  makeClip(join(clipDir, 'clip.mp4'));
  const body = Buffer.alloc(DOWNLOAD_SIZE);
  readFileSync(join(clipDir, 'clip.mp4')).copy(body);
  rmSync(clipDir, { recursive: true, force: true });
  return startFileServer(body, DOWNLOAD_RATE);
}

const DOWNLOAD_SIZE = 32 * MIB;
const DOWNLOAD_RATE = 1 * MIB;

// Eight downloads at once in a started application, the page as `prepare` (page script) left it: every
// download-progress event logged with its time, a get_settings round trip every 200 ms until all eight
// completed, and the CPU time the web process spent from the first add_download to the last completion.
async function eightDownloads(app, served, prepare = '') {
  await downloadInto(app, 'downloads');
  const { value: settings } = await app.invoke('get_settings');
  await app.invoke('save_settings', { newConfig: { ...settings, max_concurrent: 8 } });
  if (prepare) await pageWork(app, prepare);
  const [pid] = app.processes();
  const cpuBefore = treeCpuSeconds(pid, 'WebKitWebProces');
  const started = performance.now();
  await pageValue(app, `
    window.progressLog = [];
    window.roundTrips = [];
    await __APP__.event.listen('download-progress', (event) => {
      window.progressLog.push([event.payload.task_id, performance.now()]);
    });
    for (let i = 1; i <= 8; i += 1) {
      await __APP__.core.invoke('add_download', { url: arguments[0] + '/file-' + i + '.mp4', opts: null });
    }
    (async () => {
      while (window.completed.length < 8) {
        const started = performance.now();
        await __APP__.core.invoke('get_settings');
        window.roundTrips.push(performance.now() - started);
        await new Promise((done) => setTimeout(done, 200));
      }
    })();
    return true;`, served.base);
  await app.session.waitForPage('window.completed.length >= 8', 180000);
  const seconds = (performance.now() - started) / 1000;
  const cpu = treeCpuSeconds(pid, 'WebKitWebProces') - cpuBefore;
  const page = await pageValue(app, 'return { log: window.progressLog, roundTrips: window.roundTrips };');
  return { ...page, cpu, seconds };
}

function percentile(values, share) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * share))];
}

// 7. Eight downloads at once from a loopback server: progress events reaching the page, and command round trips.
async function downloads() {
  section('7. Eight downloads at once', 'bench/run_app downloads',
    `Eight add_download calls for ${DOWNLOAD_SIZE / MIB} MiB files (a real clip padded with zeros) from a loopback ` +
    `server that sends ${DOWNLOAD_RATE / MIB} MiB/s per connection, max_concurrent 8. In the page: every ` +
    'download-progress event is logged with its time, and a `get_settings` round trip is timed every 200 ms until ' +
    'all eight completed.');
  const served = await startDownloadServer();
  try {
    const result = await withApplication({}, (app) => eightDownloads(app, served));
    const byTask = new Map();
    for (const [id, at] of result.log) {
      if (!byTask.has(id)) byTask.set(id, []);
      byTask.get(id).push(at);
    }
    const rates = [];
    const peaks = [];
    for (const times of byTask.values()) {
      const span = (times[times.length - 1] - times[0]) / 1000;
      rates.push(span > 0 ? (times.length - 1) / span : 0);
      let peak = 0;
      for (let i = 0, j = 0; i < times.length; i += 1) {
        while (times[i] - times[j] >= 1000) j += 1;
        peak = Math.max(peak, i - j + 1);
      }
      peaks.push(peak);
    }
    const trips = result.roundTrips;
    console.log('| tasks with progress | events per second per task (median, max) | most events in one second of ' +
      'one task | get_settings round trips | round trip median ms | 95th percentile ms | max ms |\n' +
      '|---|---|---|---|---|---|---|');
    console.log(`| ${byTask.size} | ${median(rates).toFixed(1)}, ${Math.max(...rates).toFixed(1)} | ` +
      `${Math.max(...peaks)} | ${trips.length} | ${median(trips).toFixed(1)} | ` +
      `${percentile(trips, 0.95)?.toFixed(1)} | ${Math.max(...trips).toFixed(1)} |`);
    console.log(`\nserver: ${served.counts.connections} connections, ${served.counts.requests} requests`);
    const maxRate = Math.max(...rates);
    goal('7. progress events per second per task, eight downloads', `median ${median(rates).toFixed(1)}, max ` +
      `${maxRate.toFixed(1)}; at most ${Math.max(...peaks)} in one second`, maxRate <= 11);
    goal('7. a command round trip while eight downloads run', `median ${median(trips).toFixed(1)} ms, max ` +
      `${Math.max(...trips).toFixed(1)} ms`, percentile(trips, 0.95) < 50);
  } finally {
    served.server.close();
  }
}

// 8. The page under eight downloads: the web process's CPU and a command's round trip on the Home view, and on
// the Tasks view over 10,000 stored tasks under the filters All and Completed.
async function pageLoad(runs) {
  section('8. The page under eight downloads', `bench/run_app page --runs ${runs}`,
    'The eight downloads of figure 7, once on the Home view of a fresh application and twice with ' +
    `${TASK_COUNT.toLocaleString('en')} finished tasks in tasks.json on the Tasks view, under the filter All and ` +
    'under Completed (the running tasks are neither drawn nor pass it). The CPU time of the web process ' +
    '(/proc, user and system) from the first add_download to the eighth completion, as seconds and as a share ' +
    'of one core, and the get_settings round trips of figure 7.');
  const tasksView = (filter) => `
    document.querySelector('.sidebar .nav-item[data-view="tasks"]').click();
    while (document.querySelectorAll('#task-list [data-task-id]').length === 0) {
      await new Promise((done) => setTimeout(done, 50));
    }
    document.querySelector('.filter-btn[data-filter="${filter}"]').click();
    await new Promise((done) => setTimeout(done, 500));`;
  const cases = [
    { name: 'Home view, no stored tasks', files: {}, prepare: '' },
    { name: `Tasks view, ${TASK_COUNT.toLocaleString('en')} tasks, filter All`, stored: true, prepare: tasksView('all') },
    { name: `Tasks view, ${TASK_COUNT.toLocaleString('en')} tasks, filter Completed`, stored: true,
      prepare: tasksView('completed') },
  ];
  const served = await startDownloadServer();
  const rows = [];
  try {
    for (let run = 0; run < runs; run += 1) {
      for (const one of cases) {
        const files = one.stored
          ? { 'tasks.json': JSON.stringify(makeTasks(TASK_COUNT, join(tmpdir(), 'vd-bench-downloads')), null, 2) }
          : {};
        const result = await withApplication({}, (app) => eightDownloads(app, served, one.prepare), freshRoot(files));
        rows.push({ name: one.name, run: run + 1, ...result });
      }
    }
  } finally {
    served.server.close();
  }
  console.log('| case | run | seconds | web process CPU s | share of a core | round trip median ms | 95th ' +
    'percentile ms |\n|---|---|---|---|---|---|---|');
  for (const row of rows) {
    console.log(`| ${row.name} | ${row.run} | ${row.seconds.toFixed(1)} | ${row.cpu.toFixed(2)} | ` +
      `${(100 * row.cpu / row.seconds).toFixed(0)} % | ${median(row.roundTrips).toFixed(1)} | ` +
      `${percentile(row.roundTrips, 0.95).toFixed(1)} |`);
  }
  for (const one of cases) {
    const mine = rows.filter((row) => row.name === one.name);
    goal(`8. web process under eight downloads: ${one.name}`, `${median(mine.map((row) => row.cpu)).toFixed(2)} s ` +
      `CPU, round trip median ${median(mine.map((row) => median(row.roundTrips))).toFixed(1)} ms`,
      median(mine.map((row) => median(row.roundTrips))) < 5);
  }
}

// 9. The first scroll of a long list after it has been loaded several times.
async function longList(runs) {
  const count = 50000;
  const loads = 4;
  section(`9. The first scroll of ${count.toLocaleString('en')} tasks`, `bench/run_app scroll --runs ${runs}`,
    `tasks.json with ${count.toLocaleString('en')} tasks; the Tasks view opened ${loads} times (each a get_tasks ` +
    'and a drawing of the list, the Home view in between), then opened once more and scrolled at once, as a user ' +
    'does while the rows of the last load show: one screen of scrolling per frame over 60 frames, the reload\'s ' +
    'answer arriving meanwhile. The longest frame, the frames over 50 ms, and the median.');
  const results = [];
  for (let run = 0; run < runs; run += 1) {
    const root = freshRoot({ 'tasks.json': JSON.stringify(makeTasks(count, join(tmpdir(), 'vd-bench-downloads'))) });
    results.push(await withApplication({}, (app) => pageWork(app, `
      const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      const item = (view) => document.querySelector('.sidebar .nav-item[data-view="' + view + '"]');
      for (let load = 0; load < ${loads}; load += 1) {
        const before = tasks;
        item('tasks').click();
        while (tasks === before || !document.querySelector('#task-list [data-task-id]')) await frame();
        await frame();
        item('home').click();
        await frame();
      }
      await new Promise((done) => setTimeout(done, 1000));
      const shown = tasks;
      item('tasks').click();
      let scroller = document.getElementById('task-list');
      while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
      const frames = [];
      let last = performance.now();
      for (let i = 0; i < 60; i += 1) {
        scroller.scrollTop += scroller.clientHeight;
        await new Promise((done) => requestAnimationFrame(done));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      if (tasks === shown) throw new Error('the reload did not arrive while scrolling');
      return { longest: Math.max(...frames), slow: frames.filter((ms) => ms > 50).map(Math.round),
        median: frames.sort((a, b) => a - b)[30] };`), root));
  }
  console.log('| run | longest frame ms | frames over 50 ms | median frame ms |\n|---|---|---|---|');
  results.forEach((result, run) => console.log(`| ${run + 1} | ${result.longest.toFixed(0)} | ` +
    `${result.slow.join(', ')} | ${result.median.toFixed(0)} |`));
  const longest = Math.max(...results.map((result) => result.longest));
  goal(`9. the longest scroll frame, ${count.toLocaleString('en')} tasks loaded ${loads} times`, ms(longest),
    longest < 100);
}

const FIGURES = {
  tools: () => tools(),
  hls: (options) => hls(options.runs),
  tasks: (options) => tasks(options.runs),
  memory: (options) => memory(Math.min(options.runs, 3), options.settle),
  startup: (options) => startup(options.runs),
  downloads: () => downloads(),
  page: (options) => pageLoad(options.runs),
  scroll: (options) => longList(options.runs),
};

function parse(argv) {
  const options = { runs: 5, settle: 10, figures: [] };
  for (let i = 0; i < argv.length; i += 1) {
    if (argv[i] === '--runs') options.runs = Number(argv[(i += 1)]);
    else if (argv[i] === '--settle') options.settle = Number(argv[(i += 1)]);
    else if (argv[i] in FIGURES) options.figures.push(argv[i]);
    else throw new Error(`unknown argument ${argv[i]}; figures: ${Object.keys(FIGURES).join(', ')}`);
  }
  if (options.figures.length === 0) options.figures = Object.keys(FIGURES);
  return options;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`# Application benchmark\n\nbuild: ${resolve(buildDir)}; load average at the start: ${load}; ` +
    `${spawnSync('nproc').stdout.toString().trim()} cores`);
  for (const name of options.figures) await FIGURES[name](options);
  console.log('\n## Goals\n\n| goal | measured | met |\n|---|---|---|');
  for (const row of summary) console.log(`| ${row.name} | ${row.figure} | ${row.met ? 'yes' : '**no**'} |`);
  const end = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`\nload average at the end: ${end}`);
}

await main();
