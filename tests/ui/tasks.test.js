'use strict';
// The Tasks view: rows from get_tasks, in-place progress updates, filters, row actions and clearing.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, resolveCall, rejectCall, emit, toastTexts, saveScreenshot,
} = require('./support/harness');
const { describeTaskRows, taskRow } = require('./support/task_rows');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

function task(id, status, extra) {
  return Object.assign({
    id, url: `https://vimeo.com/${id}`, title: `Task ${id}`, platform: 'vimeo', status, quality: 'best', progress: 0,
    speed: '', eta: '', file_size: null, output_path: null, output_file: null, media_width: null, media_height: null,
    resolver: null, error_message: null, tags: [], subtitle_paths: [],
  }, extra || {});
}

const TASKS = [
  task('run', 'downloading', { progress: 42.4, speed: '2.1MiB/s', eta: '00:40', quality: '1080p',
    media_width: 1919.6, media_height: 1080, resolver: 'yt-dlp', subtitle_paths: ['a.vtt', 'b.vtt'], tags: ['travel'] }),
  task('wait', 'pending'),
  task('probe', 'probing', { progress: 0, speed: 'connecting' }),
  task('held', 'paused', { progress: 0.45 }),
  task('done', 'completed', { progress: 99.6, output_file: 'C:\\Videos\\harbour.mp4', output_path: '/ignored/x.mp4',
    media_width: 0, media_height: 1080 }),
  task('saved', 'completed', { progress: 100, output_path: '/home/user/Downloads/clip.webm', platform: 'youtube' }),
  task('broken', 'failed', { progress: 30, error_message: 'ERROR: [youtube] abc: Private video' }),
  task('gone', 'cancelled', { progress: 10 }),
  task('encode', 'transcoding', { progress: 100, title: '', platform: 'nowhere' }),
];

async function openTasksView(options) {
  const opts = options || {};
  const page = await harness.newPage(Object.assign({ answers: { get_tasks: { value: TASKS } } }, opts));
  await page.click('.nav-item[data-view="tasks"]');
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled)
    && document.querySelectorAll('#task-list .task-row').length === tasks.length);
  return page;
}

const ids = async (page) => (await describeTaskRows(page)).map((row) => row.id);
const getTasksCalls = async (page) => (await callsOf(page, 'get_tasks')).length;

test('rows show title, chips, file or error line, progress, status and the actions of their status', async () => {
  const page = await openTasksView();
  assert.deepEqual(await ids(page), TASKS.map((x) => x.id));
  const rows = Object.fromEntries((await describeTaskRows(page)).map((row) => [row.id, row]));

  assert.equal(rows.run.icon, '▷');
  assert.equal(rows.saved.icon, '▶');
  assert.equal(rows.encode.icon, '🔗', 'an unknown platform has the icon of other');
  assert.deepEqual(rows.run.chips, ['vimeo', '1080p', '1920 x 1080', 'yt-dlp', '2.1MiB/s', '2 subs']);
  assert.equal(rows.run.sizeTitle, 'Downloaded resolution');
  assert.deepEqual(rows.run.tags, ['travel']);
  assert.deepEqual(rows.done.chips, ['vimeo', 'best'], 'a size of 0 x 1080 has no chip');
  assert.equal(rows.encode.title, 'https://vimeo.com/encode', 'an empty title shows the URL');

  assert.deepEqual([rows.done.file, rows.done.fileTitle], ['harbour.mp4', 'C:\\Videos\\harbour.mp4']);
  assert.deepEqual([rows.saved.file, rows.saved.fileTitle], ['clip.webm', '/home/user/Downloads/clip.webm']);
  assert.equal(rows.run.file, null);
  assert.deepEqual([rows.broken.error, rows.broken.errorTitle, rows.broken.errorMuted],
    ['This video is unavailable or private.', 'ERROR: [youtube] abc: Private video', false]);
  assert.deepEqual([rows.gone.error, rows.gone.errorTitle, rows.gone.errorMuted], ['Cancelled', '', true]);

  const progress = [
    ['run', '42%', '00:40', '42.4%', false],
    ['probe', 'connecting', '', '0%', false],
    ['held', '0.5%', '', '0.45%', false],
    ['done', '100%', '', '99.6%', false],
    ['broken', 'Download failed', '', '100%', true],
    ['gone', 'Cancelled', '', '100%', true],
  ];
  for (const [id, text, eta, width, failed] of progress) {
    assert.deepEqual([rows[id].progressText, rows[id].eta, rows[id].fillWidth, rows[id].fillFailed],
      [text, eta, width, failed], id);
  }

  const actions = {
    run: [['⏸', 'Pause'], ['⏹', 'Stop'], ['🗑', 'Delete']],
    probe: [['⏸', 'Pause'], ['⏹', 'Stop'], ['🗑', 'Delete']],
    wait: [['⏹', 'Stop'], ['🗑', 'Delete']],
    held: [['▶', 'Start'], ['⏹', 'Stop'], ['🗑', 'Delete']],
    done: [['📁', 'Open Folder'], ['🗑', 'Delete']],
    broken: [['↻', 'Download'], ['🗑', 'Delete']],
    gone: [['↻', 'Download'], ['🗑', 'Delete']],
    encode: [['🗑', 'Delete']],
  };
  for (const [id, want] of Object.entries(actions)) {
    assert.deepEqual(rows[id].actions, want.map(([symbol, label]) => [symbol, label, label]), id);
  }
  assert.deepEqual(Object.fromEntries(Object.values(rows).map((row) => [row.id, row.status])),
    Object.fromEntries(TASKS.map((x) => [x.id, x.status])));
  assert.equal(rows.broken.statusClass, 'status-chip status-failed');
  assert.ok(await page.isHidden('#tasks-empty'));
  await saveScreenshot(page, 'tasks-light-1100');
});

test('a progress integer rounds outside the live statuses, and a live progress of 0 without speed shows 0%', async () => {
  const cases = [
    [task('a', 'downloading', { progress: 0, speed: '' }), '0%'],
    [task('a', 'downloading', { progress: 1, speed: '5MiB/s' }), '1%'],
    [task('a', 'pending', { progress: 0.45 }), '0%'],
    [task('a', 'paused', { progress: 0, speed: 'starting' }), 'starting'],
    [task('a', 'completed', { progress: 0, speed: 'x' }), '0%'],
    [task('a', 'downloading', { progress: 150 }), '150%'],
  ];
  const page = await openTasksView();
  for (const [record, want] of cases) {
    await page.evaluate((r) => { tasks = [r]; renderTasks(); }, record);
    const row = await taskRow(page, 'a');
    assert.equal(row.progressText, want, JSON.stringify(record));
  }
  const row = await taskRow(page, 'a');
  assert.equal(row.fillWidth, '100%', 'the bar is clamped to 100 %');
});

test('a progress event updates its row in place: bar, text, speed chip, status and actions', async () => {
  const page = await openTasksView();
  await page.evaluate(() => {
    document.querySelectorAll('#task-list .task-row').forEach((row) => { row.originalRow = true; });
  });
  await emit(page, 'download-progress',
    { task_id: 'wait', progress: 12.5, speed: '900KiB/s', eta: '01:10', status: 'downloading', file_size: 10 });
  let row = await taskRow(page, 'wait');
  assert.deepEqual([row.progressText, row.eta, row.fillWidth, row.status], ['13%', '01:10', '12.5%', 'downloading']);
  assert.deepEqual(row.chips, ['vimeo', 'best', '900KiB/s']);
  assert.deepEqual(row.actions.map((a) => a[1]), ['Pause', 'Stop', 'Delete']);

  await emit(page, 'download-progress',
    { task_id: 'run', progress: 50, speed: '', eta: '', status: 'downloading', file_size: 10 });
  row = await taskRow(page, 'run');
  assert.deepEqual(row.chips, ['vimeo', '1080p', '1920 x 1080', 'yt-dlp', '2 subs'], 'an empty speed removes the chip');
  await emit(page, 'download-progress',
    { task_id: 'run', progress: 51, speed: '3MiB/s', eta: '', status: 'downloading', file_size: 10 });
  row = await taskRow(page, 'run');
  assert.deepEqual(row.chips, ['vimeo', '1080p', '1920 x 1080', 'yt-dlp', '3MiB/s', '2 subs'],
    'a new speed chip goes where rendering puts it');

  assert.ok(await page.evaluate(() => Array.from(document.querySelectorAll('#task-list .task-row'))
    .every((r) => r.originalRow === true)), 'no row was rebuilt');
  assert.equal(await getTasksCalls(page), 2, 'no reload');
});

test('task-failed and task-completed events on the Tasks view', async () => {
  const page = await openTasksView({
    answers: {
      get_tasks: [{ value: TASKS }, { value: TASKS },
        { value: TASKS.map((x) => (x.id === 'run' ? Object.assign({}, x, { status: 'completed', progress: 100,
          output_file: '/d/run.mp4', speed: '' }) : x)) }],
    },
  });
  await emit(page, 'task-failed', { task_id: 'wait', error: 'HTTP Error 403: Forbidden' });
  const failed = await taskRow(page, 'wait');
  assert.deepEqual([failed.status, failed.error, failed.errorTitle, failed.fillFailed, failed.progressText],
    ['failed', 'This site blocked the request (security check). Try again later, set a proxy in Settings, or use Browser Probe.',
      'HTTP Error 403: Forbidden', true, 'Download failed']);
  await emit(page, 'task-completed', { task_id: 'run', title: 'Task run' });
  await page.waitForFunction(() => document.querySelector('[data-task-id="run"] .task-file'));
  const done = await taskRow(page, 'run');
  assert.deepEqual([done.status, done.file], ['completed', 'run.mp4']);
  assert.ok((await toastTexts(page)).includes('Download complete! Task run'));
});

test('filters show their statuses, label the Clear button and the File menu item, and show the empty state', async () => {
  const page = await openTasksView();
  const cases = [
    ['downloading', ['run', 'wait', 'probe', 'held'], 'Clear In Progress'],
    ['completed', ['done', 'saved'], 'Clear Completed'],
    ['failed', ['broken', 'gone'], 'Clear Failed'],
    ['all', TASKS.map((x) => x.id), 'Clear All'],
  ];
  for (const [filter, want, label] of cases) {
    await page.click(`.filter-btn[data-filter="${filter}"]`);
    assert.deepEqual(await ids(page), want, filter);
    assert.equal(await page.textContent('#clear-completed'), label);
    assert.equal(await page.textContent('#menu-clear-tasks'), label);
    assert.deepEqual(await page.$$eval('.filter-btn.active', (n) => n.map((b) => b.dataset.filter)), [filter]);
  }
  assert.equal(await page.textContent('#stat-downloading'), '1', 'only status downloading counts');
  assert.equal(await page.textContent('#task-count'), '1');

  await page.evaluate(() => { tasks = tasks.filter((x) => x.status !== 'completed'); });
  await page.click('.filter-btn[data-filter="completed"]');
  assert.ok(await page.isVisible('#tasks-empty'));
  assert.equal(await page.textContent('#tasks-empty'), await page.evaluate(() =>
    document.getElementById('tasks-empty').textContent));
  assert.match(await page.textContent('#tasks-empty'), /No download tasks yet\s*Paste a video URL on the Home page to start/);
});

test('row actions call their command with the task id and report failures as each one says', async () => {
  const cases = [
    { button: 'run', action: 'pause', cmd: 'pause_task', fail: 'Task not found: run', toast: 'Error: Task not found: run' },
    { button: 'held', action: 'resume', cmd: 'resume_task', fail: 'ERROR: private video', toast: 'Error: This video is unavailable or private.' },
    { button: 'wait', action: 'stop', cmd: 'stop_task', fail: 'ERROR: private video', toast: null },
    { button: 'done', action: 'remove', cmd: 'delete_task', fail: 'ERROR: private video', toast: 'Error: ERROR: private video' },
    { button: 'done', action: 'open', cmd: 'open_task_folder', fail: 'No such folder', toast: 'Error: No such folder' },
    { button: 'broken', action: 'retry', cmd: 'retry_task', fail: 'ERROR: private video', toast: 'Error: This video is unavailable or private.' },
  ];
  for (const c of cases) {
    const page = await openTasksView({ answers: { get_tasks: { value: TASKS }, [c.cmd]: { error: c.fail } } });
    await page.click(`[data-task-id="${c.button}"] .task-action-${c.action}`);
    const [call] = await waitForCalls(page, c.cmd, 1);
    assert.deepEqual(call.args, { id: c.button }, c.cmd);
    await page.waitForFunction(() => window.__standIn.state.calls.every((x) => x.settled));
    const toasts = await toastTexts(page);
    if (c.toast) assert.ok(toasts.includes(c.toast), `${c.cmd}: ${JSON.stringify(toasts)}`);
    else assert.deepEqual(toasts, [], `${c.cmd} reports nothing`);
  }
});

test('pause and resume change the copy in place once the application agrees', async () => {
  const page = await openTasksView({ answers: { get_tasks: { value: TASKS }, pause_task: { defer: true },
    resume_task: { value: null } } });
  await page.click('[data-task-id="run"] .task-action-pause');
  const [pause] = await waitForCalls(page, 'pause_task', 1);
  assert.equal((await taskRow(page, 'run')).status, 'downloading', 'nothing changes before the answer');
  await resolveCall(page, pause.index, null);
  await page.waitForFunction(() => document.querySelector('[data-task-id="run"] .status-chip').textContent === 'paused');
  let row = await taskRow(page, 'run');
  assert.deepEqual([row.eta, row.actions.map((a) => a[1])], ['', ['Start', 'Stop', 'Delete']]);
  assert.ok(!row.chips.includes('2.1MiB/s'), 'the speed is emptied');
  assert.equal(await page.textContent('#stat-downloading'), '0');

  await page.click('[data-task-id="run"] .task-action-resume');
  await page.waitForFunction(() => document.querySelector('[data-task-id="run"] .status-chip').textContent === 'downloading');
  row = await taskRow(page, 'run');
  assert.ok(row.chips.includes('starting'));
  assert.equal(await getTasksCalls(page), 2, 'on the Tasks view the rows change in place');
});

test('retry shows the task as connecting at once; a failed retry reloads the failed row', async () => {
  const outcomes = [
    { answer: null, toast: 'Download started!', status: 'downloading' },
    { answer: 'ERROR: Video unavailable', toast: 'Error: This video is unavailable or private.', status: 'failed' },
  ];
  for (const outcome of outcomes) {
    const page = await openTasksView({ answers: { get_tasks: { value: TASKS }, retry_task: { defer: true } } });
    await page.click('[data-task-id="broken"] .task-action-retry');
    const [call] = await waitForCalls(page, 'retry_task', 1);
    const early = await taskRow(page, 'broken');
    assert.deepEqual([early.status, early.progressText, early.error, early.fillFailed, early.chips.includes('connecting')],
      ['downloading', 'connecting', null, false, true]);
    if (outcome.answer === null) await resolveCall(page, call.index, null);
    else await rejectCall(page, call.index, outcome.answer);
    await page.waitForFunction((s) => document.querySelector('[data-task-id="broken"] .status-chip').textContent === s,
      outcome.status);
    assert.ok((await toastTexts(page)).includes(outcome.toast));
  }
});

test('Clear asks the question of the filter; declined calls nothing, accepted clears by the filter and reloads', async () => {
  const cases = [
    { filter: 'failed', accept: false, question: 'Remove all failed and cancelled tasks from the list?' },
    { filter: 'all', accept: true,
      question: 'Remove all finished tasks (completed, failed, cancelled) from the list? Downloaded files will be kept.' },
    { filter: 'completed', accept: true,
      question: 'Remove all completed tasks from the list? Downloaded files will be kept.' },
    { filter: 'downloading', accept: true, question: 'Stop and remove all in-progress tasks from the list?', menu: true },
  ];
  for (const c of cases) {
    const page = await openTasksView({ answers: { get_tasks: { value: TASKS }, clear_completed_tasks: { value: 3 } } });
    await page.click(`.filter-btn[data-filter="${c.filter}"]`);
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push([dialog.type(), dialog.message()]);
      if (c.accept) dialog.accept(); else dialog.dismiss();
    });
    const reloads = await getTasksCalls(page);
    if (c.menu) {
      await page.click('.menu[data-menu="file"] .menu-label');
      await page.click('[data-menu-action="clear-tasks"]');
    } else {
      await page.click('#clear-completed');
    }
    await page.waitForFunction(() => window.__standIn.state.calls.every((x) => x.settled));
    assert.deepEqual(asked, [['confirm', c.question]]);
    const calls = await callsOf(page, 'clear_completed_tasks');
    if (!c.accept) {
      assert.deepEqual(calls, []);
      continue;
    }
    assert.deepEqual(calls.map((x) => x.args), [{ filter: c.filter }]);
    await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
    assert.ok((await toastTexts(page)).includes('Removed 3 task(s) from list'));
  }
});

test('a clear that fails shows the error text as received', async () => {
  const page = await openTasksView({ answers: { get_tasks: { value: TASKS }, clear_completed_tasks: { error: 'ERROR: disk' } } });
  page.on('dialog', (dialog) => dialog.accept());
  await page.click('#clear-completed');
  await waitForCalls(page, 'clear_completed_tasks', 1);
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.toast')).some((x) => x.textContent === 'Error: ERROR: disk'));
});

test('a title, a file name, a tag and an error that hold markup are shown as text', async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const page = await harness.newPage({ answers: { get_tasks: { value: [
    task('x', 'completed', { title: hostile, output_file: `/d/${hostile.replace(/\//g, '')}.mp4`, tags: [hostile],
      quality: hostile, platform: `<b>${hostile}</b>` }),
    task('y', 'failed', { title: '<script>window.__pwned=2</script>', error_message: `failure ${hostile}` }),
  ] } } });
  await page.click('.nav-item[data-view="tasks"]');
  await page.waitForFunction(() => document.querySelectorAll('#task-list .task-row').length === 2);
  const [x, y] = await describeTaskRows(page);
  assert.equal(x.title, hostile);
  assert.equal(x.file, `${hostile.replace(/\//g, '')}.mp4`);
  assert.deepEqual(x.tags, [hostile]);
  assert.equal(y.title, '<script>window.__pwned=2</script>');
  assert.equal(y.error, `failure ${hostile}`);
  assert.equal(await page.$$eval('#task-list img, #task-list script, #task-list b', (n) => n.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('the Tasks view in dark and in Chinese', async () => {
  const page = await openTasksView({ storage: { locale: 'zh', 'app-theme': 'dark' },
    viewport: { width: 900, height: 600 },
    answers: { get_tasks: { value: TASKS }, get_settings: { value: Object.assign({}, DEFAULT_SETTINGS, { theme: 'dark' }) } } });
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.textContent('#view-tasks .view-title'), '任务管理');
  assert.equal(await page.textContent('#clear-completed'), '全部清除');
  await page.click('.filter-btn[data-filter="failed"]');
  assert.equal(await page.textContent('#clear-completed'), '清除失败');
  const [broken, gone] = await describeTaskRows(page);
  assert.deepEqual(broken.actions.map((a) => a[1]), ['下载', '删除']);
  assert.equal(broken.progressText, '下载失败');
  assert.equal(broken.error, '视频不可用或为私密视频。');
  assert.equal(gone.error, '已取消');
  await page.click('.filter-btn[data-filter="all"]');
  await saveScreenshot(page, 'tasks-dark-zh-900');
});
