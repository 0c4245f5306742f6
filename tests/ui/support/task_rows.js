'use strict';
// Reads the Tasks view's rows back as plain data, so tests compare what the user sees.

function describeTaskRows(page) {
  return page.$$eval('#task-list .task-row', (rows) => rows.map((row) => {
    const text = (selector) => {
      const el = row.querySelector(selector);
      return el ? el.textContent : null;
    };
    const error = row.querySelector('.task-error');
    const file = row.querySelector('.task-file');
    const fill = row.querySelector('.progress-fill');
    return {
      id: row.dataset.taskId,
      icon: text('.task-icon'),
      title: text('.task-title'),
      chips: Array.from(row.querySelectorAll('.task-chips .chip')).map((c) => c.textContent),
      sizeTitle: row.querySelector('.task-size') ? row.querySelector('.task-size').title : null,
      file: file ? file.textContent : null,
      fileTitle: file ? file.title : null,
      error: error ? error.textContent : null,
      errorTitle: error ? error.title : null,
      errorMuted: error ? error.classList.contains('muted') : null,
      tags: Array.from(row.querySelectorAll('.task-tags .chip')).map((c) => c.textContent),
      fillWidth: fill.style.width,
      fillFailed: fill.classList.contains('progress-failed'),
      progressText: text('.task-progress-text'),
      eta: text('.task-eta'),
      status: text('.task-status span'),
      statusClass: row.querySelector('.task-status span').className,
      actions: Array.from(row.querySelectorAll('.task-actions button'))
        .map((b) => [b.textContent, b.title, b.getAttribute('aria-label')]),
    };
  }));
}

async function taskRow(page, id) {
  const rows = await describeTaskRows(page);
  return rows.find((row) => row.id === id) || null;
}

// Puts into the page `__listProbe()`, what the task list's scroller shows: the drawn rows' ids, the rows that
// reach into view with their screen tops, and whether the drawn rows fill the part of the view the list is in;
// and `__nextFrames()`, which waits until the list has drawn what a scroll asked for.
function installListProbe(page) {
  return page.evaluate(() => {
    window.__listProbe = () => {
      const view = document.querySelector('.content').getBoundingClientRect();
      const list = document.getElementById('task-list');
      const listBox = list.getBoundingClientRect();
      const rows = Array.from(list.querySelectorAll('.task-row'));
      const boxes = rows.map((row) => row.getBoundingClientRect());
      const visible = rows.map((row, k) => ({ id: row.dataset.taskId, top: boxes[k].top }))
        .filter((_, k) => boxes[k].bottom > view.top && boxes[k].top < view.bottom);
      const from = Math.max(view.top, listBox.top + 1);
      const to = Math.min(view.bottom, listBox.bottom - 1);
      const covered = from >= to
        || (boxes.length > 0 && boxes[0].top <= from && boxes[boxes.length - 1].bottom >= to);
      return { rows: rows.map((row) => row.dataset.taskId), visible, covered };
    };
    window.__nextFrames = () => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    });
  });
}

module.exports = { describeTaskRows, taskRow, installListProbe };
