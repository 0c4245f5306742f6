// Application events and how each one changes the page.
'use strict';

function onDownloadProgress(payload) {
  const data = payload || {};
  const task = findTask(data.task_id);
  if (!task) {
    refreshTaskList();
    return;
  }
  if (task.status === 'paused') return;
  task.progress = Math.max(Number(task.progress) || 0, Number(data.progress) || 0);
  task.speed = data.speed;
  task.eta = data.eta;
  if (!FINAL_OR_PAUSED.includes(task.status)) task.status = data.status;
  task.file_size = data.file_size;
  showTaskRowChangeSoon(task);
  updateStats();
}

function onTaskMediaInfo(payload) {
  const data = payload || {};
  const task = findTask(data.task_id);
  if (!task) {
    refreshTaskList();
    return;
  }
  task.media_width = data.media_width;
  task.media_height = data.media_height;
  // A row out of view is built from the copy when it comes into view.
  if (currentView === 'tasks') updateTaskSizeChip(task);
}

function onTaskCompleted(payload) {
  const title = (payload && payload.title) || '';
  showToast(`${t('toastDownloadComplete')} ${title}`, 'success');
  refreshTaskList();
}

function onTaskFailed(payload) {
  const data = payload || {};
  const task = findTask(data.task_id);
  if (task) {
    task.status = 'failed';
    if (data.error) task.error_message = data.error;
  }
  showToast(`${t('toastDownloadFailed')}: ${formatTaskError(data.error)}`, 'error');
  if (task && currentView === 'tasks') renderTasks();
  else refreshTaskList();
}

const APP_EVENTS = [
  ['capture-updated', () => refreshCapturedList()],
  ['download-progress', onDownloadProgress],
  ['task-media-info', onTaskMediaInfo],
  ['task-completed', onTaskCompleted],
  ['task-failed', onTaskFailed],
];
