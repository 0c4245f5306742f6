'use strict';
// The Tasks view: rows from get_tasks, in-place progress updates, filters, row actions and clearing.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  DEFAULT_SETTINGS, startHarness, callsOf, waitForCalls, resolveCall, rejectCall, emit, toastTexts, saveScreenshot,
} = require('./support/harness');
const { describeTaskRows, taskRow, installListProbe } = require('./support/task_rows');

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

// Delivers an event, then waits until the frames that write the rows have run.
async function emitAndDraw(page, name, payload) {
  await emit(page, name, payload);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

test('a progress event updates its row in place: bar, text, speed chip, status and actions', async () => {
  const page = await openTasksView();
  await page.evaluate(() => {
    document.querySelectorAll('#task-list .task-row').forEach((row) => { row.originalRow = true; });
  });
  await emitAndDraw(page, 'download-progress',
    { task_id: 'wait', progress: 12.5, speed: '900KiB/s', eta: '01:10', status: 'downloading', file_size: 10 });
  let row = await taskRow(page, 'wait');
  assert.deepEqual([row.progressText, row.eta, row.fillWidth, row.status], ['13%', '01:10', '12.5%', 'downloading']);
  assert.deepEqual(row.chips, ['vimeo', 'best', '900KiB/s']);
  assert.deepEqual(row.actions.map((a) => a[1]), ['Pause', 'Stop', 'Delete']);

  await emitAndDraw(page, 'download-progress',
    { task_id: 'run', progress: 50, speed: '', eta: '', status: 'downloading', file_size: 10 });
  row = await taskRow(page, 'run');
  assert.deepEqual(row.chips, ['vimeo', '1080p', '1920 x 1080', 'yt-dlp', '2 subs'], 'an empty speed removes the chip');
  await emitAndDraw(page, 'download-progress',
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

// A task action's refusal is the application's own text: shown as it is, never turned into advice (the retry
// refusal names "cancelled", the missing folder "not found").
test('row actions call their command with the task id and report failures in their own words', async () => {
  const cases = [
    { button: 'run', action: 'pause', cmd: 'pause_task', fail: 'Task not found: run', toast: 'Error: Task not found: run' },
    { button: 'held', action: 'resume', cmd: 'resume_task', fail: 'Task is not paused', toast: 'Error: Task is not paused' },
    { button: 'wait', action: 'stop', cmd: 'stop_task', fail: 'Task not found: wait', toast: null },
    { button: 'done', action: 'remove', cmd: 'delete_task', fail: 'IO error: Permission denied (os error 13)',
      toast: 'Error: IO error: Permission denied (os error 13)' },
    { button: 'done', action: 'open', cmd: 'open_task_folder', fail: 'Folder not found: /home/u/Videos/gone',
      toast: 'Error: Folder not found: /home/u/Videos/gone' },
    { button: 'broken', action: 'retry', cmd: 'retry_task', fail: 'Only failed or cancelled tasks can be retried',
      toast: 'Error: Only failed or cancelled tasks can be retried' },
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
    { answer: 'Only failed or cancelled tasks can be retried', toast: 'Error: Only failed or cancelled tasks can be retried',
      status: 'failed' },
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

// A long list whose rows differ in height: a speed chip, a file line, an error line, tags, an error line and tags;
// every seventh row has so many tags that they wrap, so rows of one kind differ too.
function manyTasks(count) {
  const kinds = [
    (id) => task(id, 'downloading', { progress: 12, speed: '1MiB/s', eta: '00:30' }),
    (id) => task(id, 'completed', { progress: 100, output_file: `/d/${id}.mp4` }),
    (id) => task(id, 'failed', { progress: 40, error_message: 'ERROR: [vimeo] x: Private video' }),
    (id) => task(id, 'pending', { tags: ['music', 'live'] }),
    (id) => task(id, 'cancelled', { progress: 5, tags: ['later'] }),
  ];
  const manyTags = Array.from({ length: 40 }, (_, k) => `tag ${k}`);
  return Array.from({ length: count }, (_, i) => {
    const record = kinds[i % kinds.length](`t${i}`);
    if (i % 7 === 0) record.tags = manyTags;
    return record;
  });
}

async function openLongList(list, options) {
  const page = await harness.newPage(Object.assign({ answers: { get_tasks: { value: list } } }, options || {}));
  await page.click('.nav-item[data-view="tasks"]');
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled)
    && document.querySelector('#task-list .task-row'));
  // The view slides in; positions are compared once it stands.
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
  await installListProbe(page);
  return page;
}

// Scrolls the view to `top` ('end': the bottom) and waits until the list has drawn it.
function scrollListTo(page, top) {
  return page.evaluate((y) => {
    const scroller = document.querySelector('.content');
    scroller.scrollTop = y === 'end' ? scroller.scrollHeight : y;
    return __nextFrames();
  }, top);
}

// Scrolls the list by `fraction` of a screen per step, `steps` times, and reports what went wrong: drawn rows
// that are not a run of `expected`, a view not filled, a row that moved by other than the distance scrolled.
function scrollWalk(page, expected, steps, fraction) {
  return page.evaluate(async ([ids, count, part]) => {
    const scroller = document.querySelector('.content');
    const faults = [];
    const seen = [];
    const check = (probe, where) => {
      const start = ids.indexOf(probe.rows[0]);
      if (start < 0 || probe.rows.some((id, k) => ids[start + k] !== id)) faults.push(`${where}: rows out of order`);
      if (!probe.covered) faults.push(`${where}: the view is not filled`);
      probe.visible.forEach((row) => { if (!seen.includes(row.id)) seen.push(row.id); });
    };
    let before = __listProbe();
    check(before, 'start');
    for (let step = 0; step < count; step += 1) {
      const top = scroller.scrollTop;
      scroller.scrollTop += scroller.clientHeight * part;
      const moved = scroller.scrollTop - top;
      await __nextFrames();
      const after = __listProbe();
      check(after, `step ${step}`);
      before.visible.forEach((row) => {
        const now = after.visible.find((x) => x.id === row.id);
        if (now && Math.abs(now.top - (row.top - moved)) > 1) {
          faults.push(`step ${step}: ${row.id} moved ${row.top - now.top} for a scroll of ${moved}`);
        }
      });
      before = after;
    }
    return { faults, seen };
  }, [expected, steps, fraction]);
}

test('a long list draws a screenful of rows; scrolling brings each row in order, where the list puts it', async () => {
  const list = manyTasks(4000);
  const ids = list.map((x) => x.id);
  const page = await openLongList(list);
  const first = await page.evaluate(() => __listProbe());
  assert.ok(first.rows.length > 5 && first.rows.length < 40, `${first.rows.length} rows drawn`);
  assert.deepEqual(first.rows, ids.slice(0, first.rows.length));
  assert.ok(first.covered);

  const down = await scrollWalk(page, ids, 40, 0.7);
  assert.deepEqual(down.faults, []);
  assert.deepEqual(down.seen, ids.slice(0, down.seen.length), 'no row is skipped');
  assert.ok(down.seen.length > 100, `${down.seen.length} rows seen`);

  await scrollListTo(page, 'end');
  const end = await page.evaluate(() => {
    const list = document.getElementById('task-list').getBoundingClientRect();
    const last = document.querySelector('#task-list .task-row:last-child').getBoundingClientRect();
    return Object.assign(__listProbe(), { gapBelow: list.bottom - last.bottom });
  });
  assert.equal(end.rows[end.rows.length - 1], 't3999');
  assert.ok(end.covered);
  assert.ok(Math.abs(end.gapBelow) < 1, 'the last row ends the list');
  const up = await scrollWalk(page, ids, 20, -0.7);
  assert.deepEqual(up.faults, []);

  await scrollListTo(page, 150000);
  await page.setViewportSize({ width: 900, height: 600 });
  await page.evaluate(() => __nextFrames());
  const narrow = await scrollWalk(page, ids, 10, 0.7);
  assert.deepEqual(narrow.faults, [], 'after a resize the rows are measured again');

  const { visible: [{ id: deepId }] } = await page.evaluate(() => __listProbe());
  const deep = await taskRow(page, deepId);
  await page.evaluate((one) => { tasks = [one]; renderTasks(); }, list[ids.indexOf(deepId)]);
  assert.deepEqual(deep, await taskRow(page, deepId), 'a row deep in the list is drawn as in a short one');
});

test('a progress event for a task out of view changes its copy and shows when the row is scrolled to', async () => {
  const list = manyTasks(3000);
  const page = await openLongList(list, { answers: { get_tasks: { value: list }, pause_task: { value: null } } });
  await page.evaluate(() => {
    document.querySelectorAll('#task-list .task-row').forEach((row) => { row.originalRow = true; });
  });
  await emit(page, 'download-progress',
    { task_id: 't2995', progress: 64.2, speed: '4MiB/s', eta: '00:07', status: 'downloading', file_size: 90 });
  assert.equal(await taskRow(page, 't2995'), null);
  assert.deepEqual(await page.evaluate(() => [findTask('t2995').progress, findTask('t2995').speed]), [64.2, '4MiB/s']);
  assert.ok(await page.evaluate(() => Array.from(document.querySelectorAll('#task-list .task-row'))
    .every((row) => row.originalRow === true)), 'the rows in view are left as they are');
  assert.equal(await getTasksCalls(page), 2, 'no reload');

  await scrollListTo(page, 'end');
  const row = await taskRow(page, 't2995');
  assert.deepEqual([row.progressText, row.eta, row.fillWidth, row.chips], ['64%', '00:07', '64.2%', ['vimeo', 'best', '4MiB/s']]);

  await page.click('[data-task-id="t2995"] .task-action-pause');
  await page.waitForFunction(() => document.querySelector('[data-task-id="t2995"] .status-chip').textContent === 'paused');
  assert.equal(await page.textContent('#stat-downloading'), '599', 'the counters follow a row drawn late');
});

test('filters and counters take the whole list, not the drawn rows', async () => {
  const list = manyTasks(4000);
  const page = await openLongList(list);
  assert.deepEqual(await Promise.all(['#stat-total', '#stat-completed', '#stat-downloading', '#task-count']
    .map((id) => page.textContent(id))), ['4000', '800', '800', '800']);

  const cases = [
    ['failed', ['failed', 'cancelled']],
    ['downloading', ['downloading', 'pending']],
    ['completed', ['completed']],
  ];
  for (const [filter, statuses] of cases) {
    const want = list.filter((x) => statuses.includes(x.status)).map((x) => x.id);
    await page.click(`.filter-btn[data-filter="${filter}"]`);
    await scrollListTo(page, 0);
    const top = await page.evaluate(() => __listProbe());
    assert.deepEqual(top.rows, want.slice(0, top.rows.length), filter);
    await scrollListTo(page, 'end');
    const end = await page.evaluate(() => __listProbe());
    assert.deepEqual(end.rows, want.slice(want.length - end.rows.length), filter);
    assert.ok(end.covered, filter);
  }
});

test('Tab walks the row buttons on past the rows first drawn, and the focused row is in view', async () => {
  const list = manyTasks(2000);
  const page = await openLongList(list, { viewport: { width: 1100, height: 600 } });
  await page.focus('[data-task-id="t0"] .task-actions button');
  const visited = [];
  for (let press = 0; press < 90; press += 1) {
    const focus = await page.evaluate(() => {
      const button = document.activeElement;
      const row = button.closest('.task-row');
      const view = document.querySelector('.content').getBoundingClientRect();
      const box = button.getBoundingClientRect();
      return row && { id: row.dataset.taskId, inView: box.top >= view.top - 1 && box.bottom <= view.bottom + 1 };
    });
    assert.ok(focus && focus.inView, `press ${press}: ${JSON.stringify(focus)}`);
    if (visited[visited.length - 1] !== focus.id) visited.push(focus.id);
    await page.keyboard.press('Tab');
    await page.evaluate(() => __nextFrames());
  }
  assert.deepEqual(visited, list.slice(0, visited.length).map((x) => x.id));
  assert.ok(visited.length > 30, `${visited.length} rows visited`);
});

// Records what changes in the DOM under `selector` until `count` frames after the call; the page gets
// `__stopRecording()`, which returns one entry per change: the changed element's classes and what changed.
function recordChanges(page, selector) {
  return page.evaluate((root) => {
    const seen = [];
    const describe = (node) => {
      const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
      return el.id ? `#${el.id}` : `.${String(el.className).split(' ').join('.')}`;
    };
    const observer = new MutationObserver((records) => {
      records.forEach((r) => seen.push(`${describe(r.target)} ${r.type}${r.attributeName ? ` ${r.attributeName}` : ''}`));
    });
    document.querySelectorAll(root).forEach((el) => observer.observe(el,
      { subtree: true, childList: true, attributes: true, characterData: true }));
    window.__stopRecording = () => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        observer.takeRecords().forEach((r) => seen.push(`${describe(r.target)} ${r.type}`));
        observer.disconnect();
        resolve(seen);
      }));
    });
  }, selector);
}

const stopRecording = (page) => page.evaluate(() => __stopRecording());
const COUNTERS_AND_LIST = '#stat-total, #stat-completed, #stat-downloading, #task-count, #task-list';

test('progress writes only what changed: nothing for a repeat, a task\'s row once a frame with its latest values', async () => {
  const page = await openTasksView();
  const run = TASKS[0];
  const same = { task_id: 'run', progress: run.progress, speed: run.speed, eta: run.eta, status: run.status,
    file_size: 10 };
  await recordChanges(page, COUNTERS_AND_LIST);
  await emit(page, 'download-progress', same);
  assert.deepEqual(await stopRecording(page), [], 'an event that changes nothing writes nothing');

  await recordChanges(page, COUNTERS_AND_LIST);
  await page.evaluate((payload) => {
    for (let k = 1; k <= 10; k += 1) {
      window.__standIn.emit('download-progress', Object.assign({}, payload, { progress: 42.4 + k }));
    }
  }, same);
  const burst = await stopRecording(page);
  assert.deepEqual(burst.sort(), ['.progress-fill attributes style', '.task-progress-text childList'],
    'ten events write the bar and its text once');
  const row = await taskRow(page, 'run');
  assert.deepEqual([row.fillWidth, row.progressText], ['52.4%', '52%']);

  const early = await page.evaluate(() => {
    window.__standIn.emit('download-progress',
      { task_id: 'wait', progress: 3, speed: '1MiB/s', eta: '00:09', status: 'downloading', file_size: 1 });
    return [document.getElementById('stat-downloading').textContent, document.getElementById('task-count').textContent,
      document.querySelector('[data-task-id="wait"] .status-chip').textContent];
  });
  assert.deepEqual(early, ['2', '2', 'pending'], 'the counters change at once, the row with the next frame');
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal((await taskRow(page, 'wait')).status, 'downloading');
});

test('a media size reaches its drawn row in place, where rendering puts the chip', async () => {
  const page = await openTasksView();
  await page.evaluate(() => {
    document.querySelectorAll('#task-list .task-row').forEach((row) => { row.originalRow = true; });
  });
  await recordChanges(page, '#task-list');
  await emit(page, 'task-media-info', { task_id: 'done', media_width: 1280, media_height: 720 });
  assert.deepEqual(await stopRecording(page), ['.task-chips childList']);
  assert.deepEqual((await taskRow(page, 'done')).chips, ['vimeo', 'best', '1280 x 720']);
  assert.ok(await page.evaluate(() => Array.from(document.querySelectorAll('#task-list .task-row'))
    .every((r) => r.originalRow === true)), 'no row was rebuilt');
});

test('under a filter, progress of tasks neither drawn nor passing it redraws nothing; a task that comes to pass shows', async () => {
  const list = manyTasks(3000);
  const page = await openLongList(list);
  await page.click('.filter-btn[data-filter="completed"]');
  await page.evaluate(() => __nextFrames());
  await recordChanges(page, '#task-list');
  const running = list.filter((x) => x.status === 'downloading').slice(0, 80).map((x) => x.id);
  await page.evaluate((ids) => {
    ids.forEach((id, k) => window.__standIn.emit('download-progress',
      { task_id: id, progress: 20 + (k % 50), speed: '3MiB/s', eta: '00:05', status: 'downloading', file_size: 9 }));
  }, running);
  assert.deepEqual(await stopRecording(page), []);
  assert.deepEqual(await page.evaluate((id) => [findTask(id).progress, findTask(id).speed], running[1]), [21, '3MiB/s']);
  assert.equal(await getTasksCalls(page), 2, 'no reload');

  const small = await openTasksView();
  await small.click('.filter-btn[data-filter="downloading"]');
  assert.ok(!(await ids(small)).includes('encode'));
  await emitAndDraw(small, 'download-progress',
    { task_id: 'encode', progress: 5, speed: '1MiB/s', eta: '', status: 'downloading', file_size: 1 });
  assert.deepEqual(await ids(small), ['run', 'wait', 'probe', 'held', 'encode']);
});

test('focus stays in the list: a click on a title and a focused row that scrolls away leave it on the list', async () => {
  const page = await openLongList(manyTasks(2000));
  await page.click('[data-task-id="t1"] .task-title');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'task-list');
  await page.focus('[data-task-id="t2"] .task-actions button');
  await scrollListTo(page, 20000);
  const [focus, top] = await page.evaluate(() => [document.activeElement.id, document.querySelector('.content').scrollTop]);
  assert.equal(focus, 'task-list');
  assert.ok(top > 19000, `the focus moved without a scroll back: ${top}`);
});
