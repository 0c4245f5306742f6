'use strict';
// What the application's events do to the page's task list, its counters and its toasts.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startHarness, callsOf, emit, toastTexts } = require('./support/harness');

let harness;
test.before(async () => { harness = await startHarness(); });
test.after(async () => { await harness.close(); });

function task(id, status, extra) {
  return Object.assign({ id, url: `https://vimeo.com/${id}`, title: `Task ${id}`, status, progress: 0, speed: '', eta: '',
    file_size: null, error_message: null }, extra || {});
}

const TASKS = [
  task('run', 'downloading', { progress: 40, speed: '1.0MiB/s', eta: '00:30' }),
  task('held', 'paused', { progress: 25 }),
  task('done', 'completed', { progress: 100 }),
  task('broken', 'failed', { progress: 10, error_message: 'old error' }),
];

async function openWithTasks() {
  const page = await harness.newPage({ answers: { get_tasks: { value: TASKS } } });
  await page.waitForFunction(() => tasks.length === 4);
  return page;
}

const taskById = (page, id) => page.evaluate((i) => tasks.find((t) => t.id === i), id);
const getTasksCount = async (page) => (await callsOf(page, 'get_tasks')).length;

test('download-progress patches the known task: progress never falls, paused and final states hold', async () => {
  const cases = [
    { name: 'a lower progress keeps the stored one',
      payload: { task_id: 'run', progress: 12, speed: '2.0MiB/s', eta: '00:10', status: 'downloading', file_size: 5000 },
      id: 'run', want: { progress: 40, speed: '2.0MiB/s', eta: '00:10', status: 'downloading', file_size: 5000 } },
    { name: 'a higher progress is taken, with its status',
      payload: { task_id: 'run', progress: 55.5, speed: '3MiB/s', eta: '00:05', status: 'transcoding', file_size: 9000 },
      id: 'run', want: { progress: 55.5, speed: '3MiB/s', eta: '00:05', status: 'transcoding', file_size: 9000 } },
    { name: 'a missing progress counts as 0',
      payload: { task_id: 'run', speed: 's', eta: 'e', status: 'downloading', file_size: 1 },
      id: 'run', want: { progress: 40, speed: 's', eta: 'e', status: 'downloading', file_size: 1 } },
    { name: 'a paused task is left alone',
      payload: { task_id: 'held', progress: 90, speed: '9MiB/s', eta: '00:01', status: 'downloading', file_size: 7 },
      id: 'held', want: { progress: 25, speed: '', eta: '', status: 'paused', file_size: null } },
    { name: 'a completed task keeps its status',
      payload: { task_id: 'done', progress: 100, speed: 'x', eta: 'y', status: 'downloading', file_size: 3 },
      id: 'done', want: { progress: 100, speed: 'x', eta: 'y', status: 'completed', file_size: 3 } },
    { name: 'a failed task keeps its status',
      payload: { task_id: 'broken', progress: 20, speed: 'x', eta: 'y', status: 'downloading', file_size: 4 },
      id: 'broken', want: { progress: 20, speed: 'x', eta: 'y', status: 'failed', file_size: 4 } },
  ];
  for (const c of cases) {
    const page = await openWithTasks();
    const reloads = await getTasksCount(page);
    await emit(page, 'download-progress', c.payload);
    const stored = await taskById(page, c.id);
    for (const [key, value] of Object.entries(c.want)) assert.deepEqual(stored[key], value, `${c.name}: ${key}`);
    assert.equal(await getTasksCount(page), reloads, `${c.name}: no reload`);
  }
});

test('the counters count downloading tasks only, and follow progress events', async () => {
  const page = await openWithTasks();
  assert.equal(await page.textContent('#stat-total'), '4');
  assert.equal(await page.textContent('#stat-completed'), '1');
  assert.equal(await page.textContent('#stat-downloading'), '1');
  assert.equal(await page.textContent('#task-count'), '1');
  await emit(page, 'download-progress', { task_id: 'run', progress: 50, status: 'transcoding' });
  assert.equal(await page.textContent('#stat-downloading'), '0');
  assert.equal(await page.textContent('#task-count'), '0');
});

test('an event naming an unknown task reloads the whole list', async () => {
  for (const [name, payload] of [
    ['download-progress', { task_id: 'stranger', progress: 5, status: 'downloading' }],
    ['task-media-info', { task_id: 'stranger', media_width: 1920, media_height: 1080 }],
    ['task-failed', { task_id: 'stranger', error: 'boom' }],
  ]) {
    const page = await openWithTasks();
    const reloads = await getTasksCount(page);
    await emit(page, name, payload);
    await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
  }
});

test('task-failed elsewhere reloads the list', async () => {
  const page = await openWithTasks();
  const reloads = await getTasksCount(page);
  await emit(page, 'task-failed', { task_id: 'run', error: 'boom' });
  await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
  assert.ok((await toastTexts(page)).includes('Download failed: boom'));
});

test('task-media-info stores the media size of a known task', async () => {
  const page = await openWithTasks();
  await emit(page, 'task-media-info', { task_id: 'done', media_width: 1280, media_height: 720 });
  const stored = await taskById(page, 'done');
  assert.equal(stored.media_width, 1280);
  assert.equal(stored.media_height, 720);
});

test('task-completed toasts the title and reloads the list', async () => {
  const page = await openWithTasks();
  const reloads = await getTasksCount(page);
  await emit(page, 'task-completed', { task_id: 'run', title: '<b>Harbour</b>' });
  assert.ok((await toastTexts(page)).includes('Download complete! <b>Harbour</b>'));
  await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length > n, reloads);
  await emit(page, 'task-completed', {});
  assert.ok((await toastTexts(page)).includes('Download complete! '));
});

test('task-failed on the Tasks view marks the task failed, keeps an old message when the new one is empty, and toasts', async () => {
  const cases = [
    { payload: { task_id: 'run', error: 'ERROR: Private video' }, message: 'ERROR: Private video',
      toast: 'Download failed: This video is unavailable or private.' },
    { payload: { task_id: 'broken', error: '' }, message: 'old error', toast: 'Download failed: ' },
  ];
  for (const c of cases) {
    const page = await openWithTasks();
    await page.click('.nav-item[data-view="tasks"]');
    await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
    const reloads = await getTasksCount(page);
    await emit(page, 'task-failed', c.payload);
    assert.equal(await getTasksCount(page), reloads, 'the Tasks view renders its copy instead of reloading');
    const stored = await taskById(page, c.payload.task_id);
    assert.equal(stored.status, 'failed');
    assert.equal(stored.error_message, c.message);
    assert.ok((await toastTexts(page)).includes(c.toast), JSON.stringify(await toastTexts(page)));
  }
});

test('events for unknown tasks during a reload ask for one more reload after it, not one each', async () => {
  const page = await openWithTasks();
  const before = await getTasksCount(page);
  await page.evaluate(() => window.__standIn.setAnswer('get_tasks', { defer: true }));
  for (const id of ['new1', 'new2', 'new3', 'new4']) {
    await emit(page, 'download-progress', { task_id: id, progress: 1, status: 'downloading' });
  }
  let calls = await callsOf(page, 'get_tasks');
  assert.equal(calls.length, before + 1, 'one reload under way');
  await page.evaluate((i) => window.__standIn.resolveCall(i, []), calls[calls.length - 1].index);
  await page.waitForFunction((n) => window.__standIn.callsOf('get_tasks').length === n, before + 2);
  calls = await callsOf(page, 'get_tasks');
  await page.evaluate((i) => window.__standIn.resolveCall(i, []), calls[calls.length - 1].index);
  await page.waitForFunction(() => window.__standIn.state.calls.every((call) => call.settled));
  assert.equal(await getTasksCount(page), before + 2, 'the follow-up covers every event that came meanwhile');
});
