// Tasks view: the page's task list, its rows, filters, row actions, clearing and the counters.
'use strict';

const FINAL_OR_PAUSED = ['completed', 'failed', 'cancelled', 'paused'];
const TASK_FILTER_STATUSES = {
  all: null,
  downloading: ['downloading', 'paused', 'pending', 'probing'],
  completed: ['completed'],
  failed: ['failed', 'cancelled'],
};
const CONFIRM_CLEAR_KEYS = {
  all: 'confirmClearTasksAll',
  completed: 'confirmClearTasksCompleted',
  failed: 'confirmClearTasksFailed',
  downloading: 'confirmClearTasksDownloading',
};
const LIVE_PROGRESS_STATUSES = ['downloading', 'probing', 'paused'];

const TASK_ACTIONS = {
  open: { symbol: '📁', key: 'openFolder', action: 'appOpenTaskFolder' },
  pause: { symbol: '⏸', key: 'taskPause', action: 'appPauseTask' },
  resume: { symbol: '▶', key: 'taskStart', action: 'appResumeTask' },
  stop: { symbol: '⏹', key: 'stopTask', action: 'appStopTask' },
  retry: { symbol: '↻', key: 'taskRedownload', action: 'appRetryTask' },
  remove: { symbol: '🗑', key: 'deleteTask', action: 'appDeleteTask' },
};
const ACTIONS_BY_STATUS = {
  completed: ['open', 'remove'],
  downloading: ['pause', 'stop', 'remove'],
  probing: ['pause', 'stop', 'remove'],
  paused: ['resume', 'stop', 'remove'],
  pending: ['stop', 'remove'],
  failed: ['retry', 'remove'],
  cancelled: ['retry', 'remove'],
};

// Each write below leaves an element alone when it already shows the value: WebKit lays out and paints again
// after any write, and progress events come many times a second.
function writeText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function writeAttribute(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function setText(id, text) {
  const el = byId(id);
  if (el) writeText(el, text);
}

function updateStats() {
  let completedCount = 0;
  let downloadingCount = 0;
  for (const task of tasks) {
    if (task.status === 'completed') completedCount += 1;
    else if (task.status === 'downloading') downloadingCount += 1;
  }
  setText('stat-total', String(tasks.length));
  setText('stat-completed', String(completedCount));
  setText('stat-downloading', String(downloadingCount));
  setText('task-count', String(downloadingCount));
}

function passesTaskFilter(task) {
  const statuses = TASK_FILTER_STATUSES[currentFilter];
  return !statuses || statuses.includes(task.status);
}

function filteredTasks() {
  return tasks.filter(passesTaskFilter);
}

function setTaskFilter(filter) {
  if (!(filter in TASK_FILTER_STATUSES)) return;
  currentFilter = filter;
  document.querySelectorAll('.filter-btn[data-filter]').forEach((button) => {
    button.classList.toggle('active', button.dataset.filter === filter);
  });
  refreshClearLabels();
  renderTasks();
}

function taskProgressText(task) {
  const progress = Number(task.progress) || 0;
  if (LIVE_PROGRESS_STATUSES.includes(task.status)) {
    if (progress > 0 && progress < 1) return `${progress.toFixed(1)}%`;
    if (progress === 0 && task.speed) return String(task.speed);
  }
  return `${Math.round(progress)}%`;
}

function lastPathComponent(path) {
  const parts = String(path).split(/[/\\]/);
  return parts[parts.length - 1] || String(path);
}

function isPositiveNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

function taskChip(text, className) {
  return makeElement('span', `chip task-chip${className ? ` ${className}` : ''}`, String(text));
}

function buildSizeChip(task) {
  if (!isPositiveNumber(task.media_width) || !isPositiveNumber(task.media_height)) return null;
  const size = taskChip(`${Math.round(task.media_width)} x ${Math.round(task.media_height)}`, 'chip-accent task-size');
  size.title = 'Downloaded resolution';
  return size;
}

function buildTaskChips(task) {
  const chips = makeElement('div', 'task-chips');
  if (task.platform) chips.append(taskChip(task.platform));
  if (task.quality) chips.append(taskChip(task.quality));
  const size = buildSizeChip(task);
  if (size) chips.append(size);
  if (task.resolver) chips.append(taskChip(task.resolver));
  if (task.speed) chips.append(taskChip(task.speed, 'task-speed'));
  if (Array.isArray(task.subtitle_paths) && task.subtitle_paths.length) {
    chips.append(taskChip(`${task.subtitle_paths.length} subs`, 'task-subs'));
  }
  return chips;
}

function completedOutput(task) {
  return task.status === 'completed' ? task.output_file || task.output_path || null : null;
}

function hasErrorLine(task) {
  return (task.status === 'failed' && Boolean(task.error_message)) || task.status === 'cancelled';
}

function hasTags(task) {
  return Array.isArray(task.tags) && task.tags.length > 0;
}

// The error line of a failed or cancelled task, or null for any other task.
function buildTaskErrorLine(task) {
  if (!hasErrorLine(task)) return null;
  if (task.status === 'failed') {
    const line = makeElement('div', 'task-error', formatTaskError(task.error_message));
    line.title = String(task.error_message);
    return line;
  }
  return makeElement('div', 'task-error muted', t('taskCancelled'));
}

function buildTaskInfo(task) {
  const info = makeElement('div', 'task-info');
  const titleText = String(task.title || task.url || '');
  const title = makeElement('div', 'task-title', titleText);
  title.title = titleText;
  info.append(title, buildTaskChips(task));
  const output = completedOutput(task);
  if (output) {
    const file = makeElement('div', 'task-file', lastPathComponent(output));
    file.title = String(output);
    info.append(file);
  }
  const errorLine = buildTaskErrorLine(task);
  if (errorLine) info.append(errorLine);
  if (hasTags(task)) {
    const tags = makeElement('div', 'task-tags');
    tags.append(...task.tags.map((tag) => taskChip(tag, 'task-tag')));
    info.append(tags);
  }
  return info;
}

function isBrokenTask(task) {
  return task.status === 'failed' || task.status === 'cancelled';
}

function setProgressFill(fill, task) {
  const broken = isBrokenTask(task);
  const progress = Math.min(100, Math.max(0, Number(task.progress) || 0));
  const width = `${broken ? 100 : progress}%`;
  if (fill.style.width !== width) fill.style.width = width;
  fill.classList.toggle('progress-failed', broken);
}

function setProgressCaption(caption, task) {
  const text = caption.querySelector('.task-progress-text');
  const eta = caption.querySelector('.task-eta');
  if (task.status === 'failed') writeText(text, t('downloadFailed'));
  else if (task.status === 'cancelled') writeText(text, t('taskCancelled'));
  else writeText(text, taskProgressText(task));
  caption.classList.toggle('muted', isBrokenTask(task));
  writeText(eta, isBrokenTask(task) ? '' : String(task.eta || ''));
}

function buildTaskProgress(task) {
  const box = makeElement('div', 'task-progress');
  const bar = makeElement('div', 'progress-bar');
  const fill = makeElement('div', 'progress-fill');
  bar.append(fill);
  const caption = makeElement('div', 'progress-caption');
  caption.append(makeElement('span', 'task-progress-text'), makeElement('span', 'task-eta'));
  setProgressFill(fill, task);
  setProgressCaption(caption, task);
  box.append(bar, caption);
  return box;
}

function setStatusChip(chip, task) {
  const status = String(task.status || '');
  writeText(chip, status);
  writeAttribute(chip, 'class', `status-chip status-${/^[a-z]+$/.test(status) ? status : 'other'}`);
}

function taskActionNames(task) {
  return ACTIONS_BY_STATUS[task.status] || ['remove'];
}

function buildTaskActionButtons(task) {
  return taskActionNames(task).map((name) => {
    const spec = TASK_ACTIONS[name];
    const button = makeElement('button', `icon-btn task-action task-action-${name}`, spec.symbol);
    button.type = 'button';
    button.title = t(spec.key);
    button.setAttribute('aria-label', t(spec.key));
    button.addEventListener('click', () => window[spec.action](task.id));
    return button;
  });
}

function buildTaskRow(task) {
  const row = makeElement('div', 'task-row');
  row.dataset.taskId = String(task.id);
  const icon = makeElement('div', 'task-icon', platformIcon(task.platform));
  const status = makeElement('div', 'task-status');
  const chip = makeElement('span');
  setStatusChip(chip, task);
  status.append(chip);
  const actions = makeElement('div', 'task-actions');
  updateTaskActions(actions, task);
  row.append(icon, buildTaskInfo(task), buildTaskProgress(task), status, actions);
  return row;
}

// Which optional lines a row has, which set its height.
function taskRowShape(task) {
  return (completedOutput(task) ? 4 : 0) + (hasErrorLine(task) ? 2 : 0) + (hasTags(task) ? 1 : 0);
}

let taskListWindow = null;

function taskWindow() {
  if (!taskListWindow) {
    const list = byId('task-list');
    if (!list) return null;
    taskListWindow = new WindowedList(list, list.closest('.content'), {
      build: buildTaskRow,
      key: (task) => String(task.id),
      shape: taskRowShape,
    });
  }
  return taskListWindow;
}

// Draws the filtered list; only the rows in and near view are in the DOM, the rest come as they scroll in.
function renderTasks() {
  const view = taskWindow();
  if (!view) return;
  const shown = filteredTasks();
  setHidden('tasks-empty', shown.length > 0);
  // The rows drawn now show the current copies; changes of the copies they replaced are moot.
  pendingRowChanges.clear();
  view.show(shown);
}

function findTaskRow(id) {
  const list = byId('task-list');
  if (!list) return null;
  return Array.from(list.children).find((row) => row.dataset.taskId === String(id)) || null;
}

function sameErrorLine(old, line) {
  return old.className === line.className && old.textContent === line.textContent && old.title === line.title;
}

function updateTaskErrorLine(info, task) {
  const old = info.querySelector('.task-error');
  const line = buildTaskErrorLine(task);
  if (!line) {
    if (old) old.remove();
  } else if (old) {
    if (!sameErrorLine(old, line)) old.replaceWith(line);
  } else {
    info.insertBefore(line, info.querySelector('.task-tags'));
  }
}

function updateSpeedChip(info, task) {
  const chips = info.querySelector('.task-chips');
  const old = chips.querySelector('.task-speed');
  if (!task.speed) {
    if (old) old.remove();
  } else if (old) {
    writeText(old, String(task.speed));
  } else {
    chips.insertBefore(taskChip(task.speed, 'task-speed'), chips.querySelector('.task-subs'));
  }
}

// The media size chip of a drawn row, where rendering puts it (after the platform and quality chips).
function updateTaskSizeChip(task) {
  const row = findTaskRow(task.id);
  if (!row) return;
  const chips = row.querySelector('.task-chips');
  const old = chips.querySelector('.task-size');
  const size = buildSizeChip(task);
  if (!size) {
    if (old) old.remove();
  } else if (old) {
    writeText(old, size.textContent);
  } else {
    const before = (task.platform ? 1 : 0) + (task.quality ? 1 : 0);
    chips.insertBefore(size, chips.children[before] || null);
  }
}

function updateTaskRowProgress(task) {
  const row = findTaskRow(task.id);
  if (!row) return false;
  setProgressFill(row.querySelector('.progress-fill'), task);
  setProgressCaption(row.querySelector('.progress-caption'), task);
  const info = row.querySelector('.task-info');
  updateTaskErrorLine(info, task);
  updateSpeedChip(info, task);
  setStatusChip(row.querySelector('.task-status span'), task);
  updateTaskActions(row.querySelector('.task-actions'), task);
  return true;
}

// The buttons are built again only when the status offers other actions or the language changed their labels.
function updateTaskActions(actions, task) {
  const labels = taskActionNames(task).map((name) => `${name}:${t(TASK_ACTIONS[name].key)}`).join(' ');
  if (actions.dataset.actions === labels) return;
  actions.dataset.actions = labels;
  actions.replaceChildren(...buildTaskActionButtons(task));
}

async function loadTaskList() {
  try {
    const answer = await bridgeInvoke('get_tasks');
    tasks = Array.isArray(answer) ? answer : [];
    renderTasks();
    updateStats();
  } catch (error) {
    console.error('Failed to load tasks:', error);
  }
}

// One reload at a time: a call while one is under way asks for one more after it, and gets the promise that
// settles once that one has landed. A long list's answer takes a while, and events for tasks the page has not
// seen yet would otherwise ask for a new answer each.
let taskListLoading = null;
let taskListStale = false;

function refreshTaskList() {
  if (taskListLoading) {
    taskListStale = true;
    return taskListLoading;
  }
  taskListLoading = (async () => {
    do {
      taskListStale = false;
      await loadTaskList();
    } while (taskListStale);
    taskListLoading = null;
  })();
  return taskListLoading;
}

function findTask(id) {
  return tasks.find((task) => task.id === id);
}

// Shows a changed copy on the Tasks view: its row in place, the whole list only when the change moved the task
// into or out of the filtered list. A task without a row that stays listed, or stays out of the list, needs
// nothing: a listed row is built from the copy when it comes into view.
function showTaskRowChange(task) {
  if (currentView !== 'tasks' || updateTaskRowProgress(task)) return;
  const view = taskWindow();
  if (!view || view.has(task) !== passesTaskFilter(task)) renderTasks();
}

// Progress reaches the rows once a frame, the latest copy of each task; the page's data and the counters change
// at once. Frames do not run in a hidden window, so its rows wait until it is shown.
const pendingRowChanges = new Set();
let rowChangeFrame = 0;

function showTaskRowChangeSoon(task) {
  pendingRowChanges.add(task);
  if (rowChangeFrame) return;
  rowChangeFrame = requestAnimationFrame(() => {
    rowChangeFrame = 0;
    const changed = Array.from(pendingRowChanges);
    pendingRowChanges.clear();
    changed.forEach(showTaskRowChange);
  });
}

// A task action's refusal is the application's own text, shown as it is: advice meant for video sites would hide
// the reason ("Only failed or cancelled tasks can be retried" is no cancellation).
function taskActionFailed(error) {
  showToast(`Error: ${errorText(error)}`, 'error');
}

function applyConfirmedTaskChange(id, changes) {
  const task = findTask(id);
  if (task) Object.assign(task, changes);
  if (currentView !== 'tasks') refreshTaskList();
  else if (task) showTaskRowChange(task);
  else renderTasks();
  updateStats();
}

async function appPauseTask(id) {
  try {
    await bridgeInvoke('pause_task', { id });
  } catch (error) {
    taskActionFailed(error);
    return;
  }
  applyConfirmedTaskChange(id, { status: 'paused', speed: '', eta: '' });
}

async function appResumeTask(id) {
  try {
    await bridgeInvoke('resume_task', { id });
  } catch (error) {
    taskActionFailed(error);
    return;
  }
  applyConfirmedTaskChange(id, { status: 'downloading', speed: 'starting', eta: '' });
}

async function appRetryTask(id) {
  const task = findTask(id);
  if (task) {
    Object.assign(task, { status: 'downloading', progress: 0, speed: 'connecting', eta: '', error_message: null });
    showTaskRowChange(task);
  }
  updateStats();
  try {
    await bridgeInvoke('retry_task', { id });
  } catch (error) {
    refreshTaskList();
    taskActionFailed(error);
    return;
  }
  if (currentView !== 'tasks') refreshTaskList();
  showToast('Download started!', 'success');
  updateStats();
}

async function appStopTask(id) {
  try {
    await bridgeInvoke('stop_task', { id });
  } catch (error) {
    console.warn('stop_task failed:', error);
    return;
  }
  refreshTaskList();
}

async function appDeleteTask(id) {
  try {
    await bridgeInvoke('delete_task', { id });
  } catch (error) {
    taskActionFailed(error);
    return;
  }
  refreshTaskList();
}

async function appOpenTaskFolder(id) {
  try {
    await bridgeInvoke('open_task_folder', { id });
  } catch (error) {
    taskActionFailed(error);
  }
}

// Throws the command's error; the Clear button and the File menu report it.
async function clearCompletedTasks() {
  await ensureBridgeReady();
  const filter = currentFilter;
  if (!window.confirm(t(CONFIRM_CLEAR_KEYS[filter] || CONFIRM_CLEAR_KEYS.all))) return;
  const count = await boundInvoke('clear_completed_tasks', { filter });
  showToast(tf('clearTasksDone', { count }), 'success');
  refreshTaskList();
}

function publishTaskActions() {
  Object.assign(window, {
    appPauseTask, appStopTask, appDeleteTask, appResumeTask, appOpenTaskFolder, appRetryTask,
  });
}

function bindTaskFilters() {
  document.querySelectorAll('.filter-btn[data-filter]').forEach((button) => {
    button.addEventListener('click', () => setTaskFilter(button.dataset.filter));
  });
}
