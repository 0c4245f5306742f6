// Browser view: the Browser Probe, its captured streams, their ranking and download.
'use strict';

const PROBE_LIST_RELOAD_MS = 1200;
const FALLBACK_SCORE_WINDOW = 90;
const RESOLUTION_HINTS = [
  ['2160', 45], ['4k', 45], ['uhd', 40], ['1080', 38], ['hd', 28], ['720', 24], ['480', 12], ['360', 4],
];
const ADVERT_MARKERS = [
  'advert', 'adslot', 'adserver', '/ad/', '/ads/', 'doubleclick', 'googlesyndication', 'preroll', 'midroll',
  'postroll', 'splash', 'promo', 'trailer', 'preview', 'banner', 'favicon', 'tracking', 'beacon', 'analytics',
];

let capturedUrls = [];
let capturedSelection = new Set();
let capturedSelectionTouched = false;
let lastBrowserProbeUrl = '';

function normalizeProbePageUrl(url) {
  return String(url == null ? '' : url).trim().replace(/\/+$/, '').toLowerCase();
}

function containerScore(lower) {
  if (lower.endsWith('.mp4') || lower.includes('.mp4?') || lower.includes('format=mp4')) return 60;
  if (lower.includes('master') && lower.includes('.m3u8')) return 55;
  if (lower.endsWith('.webm') || lower.includes('.webm?')) return 50;
  if (lower.includes('.m3u8')) return 35;
  if (lower.includes('.mpd')) return 25;
  return 0;
}

function scoreCaptureUrl(url) {
  const lower = String(url == null ? '' : url).toLowerCase();
  let score = containerScore(lower);
  for (const [hint, points] of RESOLUTION_HINTS) if (lower.includes(hint)) score += points;
  for (const marker of ADVERT_MARKERS) if (lower.includes(marker)) score -= 120;
  return score + Math.min(lower.length, 400) / 8;
}

function captureKind(url) {
  const lower = String(url == null ? '' : url).toLowerCase();
  if (lower.includes('master') || lower.endsWith('.mp4') || lower.endsWith('.webm')) return 0;
  if (lower.includes('.m3u8')) return 1;
  if (lower.includes('.mpd')) return 2;
  return 3;
}

// Orders media URLs best first: score, then kind, then length; equal ones keep their order in a stable sort.
function compareCapturePriority(a, b) {
  const scoreDiff = scoreCaptureUrl(b) - scoreCaptureUrl(a);
  if (scoreDiff) return scoreDiff;
  const kindDiff = captureKind(a) - captureKind(b);
  if (kindDiff) return kindDiff;
  return String(b).length - String(a).length;
}

function compareCaptures(a, b) {
  return compareCapturePriority(String(a.media_url || ''), String(b.media_url || ''));
}

function detectCaptureType(url) {
  const lower = String(url == null ? '' : url).toLowerCase();
  if (lower.includes('.mpd')) return 'MPD';
  if (lower.includes('.m3u8')) return lower.includes('master') ? 'M3U8 Master' : 'M3U8';
  if (lower.includes('.mp4')) return 'MP4';
  if (lower.includes('.webm')) return 'WEBM';
  return 'MEDIA';
}

function recommendedCaptureIndex() {
  let best = -1;
  let bestScore = -Infinity;
  capturedUrls.forEach((capture, index) => {
    const score = scoreCaptureUrl(capture.media_url);
    if (score > bestScore) {
      best = index;
      bestScore = score;
    }
  });
  return best;
}

function emptyCapturedList() {
  capturedUrls = [];
  capturedSelection = new Set();
  capturedSelectionTouched = false;
  renderCapturedList();
}

// Leaving the URL field and clicking Open Probe both reset for the same page; they share one clear.
let pendingCaptureReset = null;

function resetBrowserCapturesForUrl(url) {
  const normalized = normalizeProbePageUrl(url);
  if (!normalized || normalized === lastBrowserProbeUrl) return Promise.resolve();
  if (pendingCaptureReset && pendingCaptureReset.url === normalized) return pendingCaptureReset.done;
  const done = bridgeInvoke('clear_captured_urls').then(() => {
    emptyCapturedList();
    lastBrowserProbeUrl = normalized;
  }).finally(() => {
    if (pendingCaptureReset && pendingCaptureReset.done === done) pendingCaptureReset = null;
  });
  pendingCaptureReset = { url: normalized, done };
  return done;
}

function selectedMediaUrls() {
  return new Set(Array.from(capturedSelection)
    .map((index) => capturedUrls[index] && capturedUrls[index].media_url)
    .filter((url) => url));
}

function frontPreferredCapture(list, selected) {
  const pool = selected.size ? list.filter((capture) => selected.has(capture.media_url)) : list;
  if (!pool.length) return list;
  const preferred = pool.slice().sort(compareCaptures)[0];
  return [preferred].concat(list.filter((capture) => capture !== preferred));
}

async function refreshCapturedList() {
  const selected = selectedMediaUrls();
  let answer;
  try {
    answer = await bridgeInvoke('get_captured_urls');
  } catch (error) {
    console.error('Failed to load captured URLs:', error);
    return;
  }
  capturedUrls = frontPreferredCapture(Array.isArray(answer) ? answer.filter((c) => c) : [], selected);
  const recommended = recommendedCaptureIndex();
  if (capturedSelectionTouched && selected.size) {
    capturedSelection = new Set();
    capturedUrls.forEach((capture, index) => { if (selected.has(capture.media_url)) capturedSelection.add(index); });
  } else {
    capturedSelection = new Set(recommended >= 0 ? [recommended] : []);
    capturedSelectionTouched = false;
  }
  renderCapturedList();
}

function refreshSelectAllBox() {
  const box = byId('captured-select-all');
  if (!box) return;
  const count = capturedSelection.size;
  box.checked = capturedUrls.length > 0 && count === capturedUrls.length;
  box.indeterminate = count > 0 && count < capturedUrls.length;
}

function buildCaptureRow(capture, index, recommended) {
  const row = makeElement('div', 'captured-row');
  const selected = capturedSelection.has(index);
  row.classList.toggle('selected', selected);
  row.classList.toggle('recommended', recommended);
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'captured-check';
  box.checked = selected;
  box.addEventListener('change', () => {
    capturedSelectionTouched = true;
    if (box.checked) capturedSelection.add(index);
    else capturedSelection.delete(index);
    row.classList.toggle('selected', box.checked);
    refreshSelectAllBox();
  });
  const body = makeElement('div', 'captured-body');
  const badges = makeElement('div', 'captured-badges');
  badges.append(makeElement('span', 'chip captured-type', detectCaptureType(capture.media_url)));
  if (recommended) badges.append(makeElement('span', 'chip chip-success captured-recommended', t('browserRecommended')));
  body.append(badges,
    makeElement('div', 'captured-media', String(capture.media_url || '')),
    makeElement('div', 'captured-page', String(capture.page_url || '')));
  const download = makeElement('button', 'btn btn-secondary btn-small captured-download', t('browserDownloadOne'));
  download.type = 'button';
  download.addEventListener('click', () => downloadCapturedItems([index]));
  row.append(box, body, download);
  return row;
}

// What the captured rows show besides their ticks, so that a reload that changed none of it leaves the rows (and
// a focused control) as they are and sets only the ticks that differ.
let renderedCaptures = null;

function capturedListContent(recommended) {
  return JSON.stringify([currentLang, recommended, capturedUrls.map((capture) => [capture.media_url, capture.page_url])]);
}

function refreshCaptureTicks(list) {
  Array.from(list.children).forEach((row, index) => {
    const selected = capturedSelection.has(index);
    const box = row.querySelector('.captured-check');
    if (box.checked !== selected) box.checked = selected;
    row.classList.toggle('selected', selected);
  });
}

function renderCapturedList() {
  const list = byId('captured-list');
  if (!list) return;
  if (!capturedUrls.length) {
    renderedCaptures = null;
    capturedSelection = new Set();
    capturedSelectionTouched = false;
    const box = byId('captured-select-all');
    if (box) {
      box.checked = false;
      box.indeterminate = false;
    }
    const empty = makeElement('div', 'captured-empty muted', t('browserEmpty'));
    empty.dataset.i18n = 'browserEmpty';
    list.replaceChildren(empty);
    return;
  }
  const recommended = recommendedCaptureIndex();
  const content = capturedListContent(recommended);
  if (content === renderedCaptures) {
    refreshCaptureTicks(list);
  } else {
    renderedCaptures = content;
    list.replaceChildren(...capturedUrls.map((capture, index) => buildCaptureRow(capture, index, index === recommended)));
  }
  refreshSelectAllBox();
}

function getProbeFallbackUrls(pageUrl, mediaUrl) {
  const page = normalizeProbePageUrl(pageUrl);
  const urls = [];
  for (const capture of capturedUrls) {
    const media = String(capture.media_url || '');
    if (normalizeProbePageUrl(capture.page_url) !== page || !media || urls.includes(media)) continue;
    urls.push(media);
  }
  if (!urls.length) return [mediaUrl];
  urls.sort(compareCapturePriority);
  const floor = scoreCaptureUrl(urls[0]) - FALLBACK_SCORE_WINDOW;
  return urls.filter((url) => scoreCaptureUrl(url) >= floor);
}

async function downloadCapturedItems(positions) {
  const rows = positions.map((position) => capturedUrls[position]).filter((row) => row);
  if (!rows.length) {
    showToast(t('browserNothingSelected'), 'info');
    return;
  }
  const quality = getDownloadQuality();
  const format = selectedFormat();
  let added = 0;
  for (const row of rows) {
    const media = String(row.media_url || '');
    if (!media) continue;
    const pageUrl = String(row.page_url || '').trim();
    const opts = { quality, format };
    if (pageUrl && pageUrl !== media) {
      opts.capturedUrls = rows.length === 1 ? getProbeFallbackUrls(pageUrl, media) : [media];
    }
    try {
      await enqueueDownload(pageUrl || media, opts);
      added += 1;
    } catch (error) {
      showToast(`Error: ${formatTaskError(errorText(error))}`, 'error');
    }
  }
  if (!added) return;
  showToast(`Added ${added} download(s)!`, 'success');
  refreshTaskList();
}

async function openBrowserProbe() {
  const input = byId('browser-url');
  normalizeUrlField(input);
  const url = input.value.trim();
  if (!url) return;
  try {
    await resetBrowserCapturesForUrl(url);
    await bridgeInvoke('open_browser_probe', { url });
    lastBrowserProbeUrl = normalizeProbePageUrl(url);
    showToast('Browser probe opened', 'success');
    setTimeout(refreshCapturedList, PROBE_LIST_RELOAD_MS);
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
  }
}

async function closeBrowserProbe() {
  try {
    await bridgeInvoke('close_browser_probe');
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
  }
}

async function clearCapturedList() {
  try {
    await bridgeInvoke('clear_captured_urls');
  } catch (error) {
    console.warn('clear_captured_urls failed:', error);
    return;
  }
  emptyCapturedList();
  lastBrowserProbeUrl = normalizeProbePageUrl(byId('browser-url').value);
}

function selectAllCaptures() {
  const box = byId('captured-select-all');
  capturedSelectionTouched = true;
  capturedSelection = new Set(box.checked ? capturedUrls.map((capture, index) => index) : []);
  renderCapturedList();
}

function bindBrowserView() {
  const input = byId('browser-url');
  if (input) {
    input.addEventListener('blur', () => normalizeUrlField(input));
    input.addEventListener('change', () => {
      normalizeUrlField(input);
      resetBrowserCapturesForUrl(input.value)
        .catch((error) => console.warn('Resetting the captures failed:', error));
    });
  }
  bindClick('browser-open-btn', openBrowserProbe);
  bindClick('browser-close-btn', closeBrowserProbe);
  bindClick('browser-clear-btn', clearCapturedList);
  const selectAll = byId('captured-select-all');
  if (selectAll) selectAll.addEventListener('change', selectAllCaptures);
  bindClick('browser-download-btn', () => {
    downloadCapturedItems(Array.from(capturedSelection).sort((a, b) => a - b));
  });
}
