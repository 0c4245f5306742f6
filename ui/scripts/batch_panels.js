// Batch panels on the Home view: list analyse and batch download.
'use strict';

const LIST_ANALYSE_WORKERS = 2;

// Resolves once the application has handled the cancel (never rejects): a probe sent before then could be
// cancelled by it, since the application runs commands side by side.
function abortAllProbes(reason) {
  probeRequestId += 1;
  batchAnalyzeActive = false;
  const cancelled = bridgeInvoke('cancel_probe').catch((error) => console.warn('cancel_probe failed:', error));
  let changed = false;
  batchProbeResults.forEach((row) => {
    if (row.state !== 'pending') return;
    row.state = 'failed';
    row.error = reason || 'cancelled';
    changed = true;
  });
  if (changed) renderBatchProbeResults();
  return cancelled;
}

function listAnalyseIsCurrent(requestId) {
  return requestId === probeRequestId && batchAnalyzeActive;
}

async function runListAnalyseWorker(requestId, queue, onRowDone) {
  for (;;) {
    if (!listAnalyseIsCurrent(requestId) || !queue.length) return;
    const row = queue.shift();
    try {
      const info = await boundInvoke('probe_url', { url: row.url });
      if (!listAnalyseIsCurrent(requestId)) return;
      row.state = 'succeeded';
      row.info = info;
    } catch (error) {
      const text = errorText(error);
      if (!listAnalyseIsCurrent(requestId) || text.toLowerCase().includes('cancelled')) return;
      console.warn('List analyse failed for', row.url, error);
      row.state = 'failed';
      row.error = text;
    }
    onRowDone();
  }
}

async function analyzeUrlList(urls) {
  if (!Array.isArray(urls) || !urls.length) return;
  await ensureBridgeReady();
  const cancelled = abortAllProbes('cancelled');
  const requestId = probeRequestId;
  batchAnalyzeActive = true;
  showAnalyzingIndicator();
  hideProbeError();
  setHidden('video-preview', true);
  setHidden('playlist-preview', true);
  setHidden('playlist-download-btn', true);
  videoInfo = null;
  playlistInfo = null;
  batchProbeResults = urls.map((url) => ({ url, state: 'pending' }));
  renderBatchProbeResults();
  const total = batchProbeResults.length;
  let done = 0;
  setAnalyzingText(tf('toastAnalyzingProgress', { done, total }));
  await cancelled;
  if (!listAnalyseIsCurrent(requestId)) return;
  const queue = batchProbeResults.slice();
  const onRowDone = () => {
    done += 1;
    if (requestId !== probeRequestId) return;
    renderBatchProbeResults();
    setAnalyzingText(tf('toastAnalyzingProgress', { done, total }));
  };
  const workers = Array.from({ length: Math.min(LIST_ANALYSE_WORKERS, total) },
    () => runListAnalyseWorker(requestId, queue, onRowDone));
  await Promise.all(workers);
  if (requestId !== probeRequestId) return;
  renderBatchProbeResults();
  hideAnalyzingIndicator();
  byId('batch-probe-results').scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  const succeeded = batchProbeResults.filter((row) => row.state === 'succeeded').length;
  showToast(tf('batchProbeSummary', { count: succeeded }), 'success');
  batchAnalyzeActive = false;
}

function batchSummaryText() {
  const total = batchProbeResults.length;
  const pending = batchProbeResults.filter((row) => row.state === 'pending').length;
  if (pending) return tf('toastAnalyzingProgress', { done: total - pending, total });
  const succeeded = batchProbeResults.filter((row) => row.state === 'succeeded').length;
  return tf('batchProbeSummary', { count: succeeded });
}

function makeElement(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function failedRowText(error) {
  const formatted = formatTaskError(error);
  const lower = formatted.toLowerCase();
  if (['timed out', 'timeout', 'reach the video site'].some((word) => lower.includes(word))) return t('probeTimedOut');
  return formatted || t('probeFailed');
}

function renderBatchRowInfo(row) {
  const info = makeElement('div', 'batch-row-info');
  if (row.state === 'succeeded') {
    const title = (row.info && row.info.title) || row.url;
    const titleEl = makeElement('div', 'batch-row-title', title);
    titleEl.title = title;
    info.append(titleEl, makeElement('div', 'batch-row-url', row.url),
      makeElement('div', 'batch-row-status', t('readyToDownload')));
    return info;
  }
  info.append(makeElement('div', 'batch-row-title', row.url));
  if (row.state === 'pending') {
    info.append(makeElement('div', 'batch-row-status muted', t('probePending')));
  } else {
    const line = makeElement('div', 'batch-row-error', failedRowText(row.error));
    line.title = formatTaskError(row.error);
    info.append(line);
  }
  return info;
}

function renderBatchRowActions(row, index) {
  const actions = makeElement('div', 'batch-row-actions');
  const heights = formatHeights(row.info && row.info.formats);
  const field = makeElement('label', 'field');
  const select = makeElement('select', 'select');
  select.id = `batch-quality-${index}`;
  fillSelect(select, qualityOptionsForHeights(heights));
  select.value = pickQualityForHeights(heights);
  field.append(makeElement('span', 'field-label', t('quality')), select);
  const analyze = makeElement('button', 'btn btn-secondary btn-small', t('analyze'));
  analyze.type = 'button';
  analyze.addEventListener('click', () => showBatchRowInPreview(index));
  const download = makeElement('button', 'btn btn-primary btn-small', t('batchProbeDownload'));
  download.type = 'button';
  download.addEventListener('click', () => downloadBatchRow(index));
  actions.append(field, analyze, download);
  return actions;
}

function renderBatchProbeResults() {
  const panel = byId('batch-probe-results');
  if (!panel) return;
  if (!batchProbeResults.length) {
    panel.replaceChildren();
    panel.classList.add('hidden');
    return;
  }
  const rows = batchProbeResults.map((row, index) => {
    const el = makeElement('div', `batch-row batch-row-${row.state}`);
    el.append(renderBatchRowInfo(row));
    if (row.state === 'succeeded') el.append(renderBatchRowActions(row, index));
    return el;
  });
  panel.replaceChildren(makeElement('div', 'batch-summary', batchSummaryText()), ...rows);
  panel.classList.remove('hidden');
}

async function downloadBatchRow(index) {
  const row = batchProbeResults[index];
  if (!row || row.state !== 'succeeded') return;
  const select = byId(`batch-quality-${index}`);
  const quality = (select && select.value) || getDownloadQuality();
  try {
    await enqueueDownload(row.url, { quality, qualityPolicy: qualityPolicyFor(quality), format: selectedFormat() });
    showToast('Download started!', 'success');
    refreshTaskList();
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
  }
}

function showBatchRowInPreview(index) {
  const row = batchProbeResults[index];
  if (!row || row.state !== 'succeeded') return;
  byId('url-input').value = row.url;
  updatePlatformIcon();
  videoInfo = row.info;
  lastProbedUrl = row.url;
  showVideoPreview(row.info);
}

function analyzeTextArea(id) {
  const area = byId(id);
  normalizeUrlField(area);
  const urls = splitNormalizedUrls(area.value);
  if (urls.length) analyzeUrlList(urls).catch(reportProbeFailure);
}

async function downloadAllBatch() {
  const area = byId('batch-urls');
  normalizeUrlField(area);
  const urls = splitNormalizedUrls(area.value);
  if (!urls.length) return;
  const opts = { quality: 'best', qualityPolicy: 'bestWithFallback', format: selectedFormat(), outputDir: null };
  try {
    const created = await bridgeInvoke('add_batch_download', { urls, opts });
    area.value = '';
    showToast(`Added ${Array.isArray(created) ? created.length : 0} tasks!`, 'success');
    refreshTaskList();
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
  }
}

function bindToggle(buttonId, panelId) {
  bindClick(buttonId, () => {
    const panel = byId(panelId);
    panel.classList.toggle('hidden');
  });
}

function bindBatchPanels() {
  bindToggle('capture-toggle', 'capture-panel');
  bindToggle('batch-toggle', 'batch-panel');
  ['capture-urls', 'batch-urls'].forEach((id) => {
    const area = byId(id);
    if (area) area.addEventListener('blur', () => normalizeUrlField(area));
  });
  bindClick('capture-probe-btn', () => analyzeTextArea('capture-urls'));
  bindClick('batch-analyze-btn', () => analyzeTextArea('batch-urls'));
  bindClick('batch-download-btn', downloadAllBatch);
}
