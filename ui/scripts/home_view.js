// Home view: the quality list, analyse, the previews and download.
'use strict';

// The quality list

const QUALITY_HEIGHTS = { '8K': 4320, '4K': 2160, '1440p': 1440, '1080p': 1080, '720p': 720, '480p': 480 };
const INITIAL_QUALITY_OPTIONS = [
  { value: 'best', key: 'qualityBest' },
  { value: '8K', label: '8K (4320p)' },
  { value: '4K', label: '4K (2160p)' },
  { value: '1440p', label: '1440p' },
  { value: '1080p', label: '1080p' },
  { value: '720p', label: '720p' },
  { value: '480p', label: '480p' },
];

function qualityToHeight(quality) {
  return QUALITY_HEIGHTS[quality] || null;
}

function heightToQualityValue(height) {
  if (height >= 4320) return '8K';
  if (height >= 2160) return '4K';
  if (height >= 1440) return '1440p';
  if (height >= 1080) return '1080p';
  if (height >= 720) return '720p';
  if (height >= 480) return '480p';
  return `${height}p`;
}

function formatHeights(formats) {
  const heights = (Array.isArray(formats) ? formats : [])
    .map((format) => Number(format && format.height))
    .filter((height) => Number.isFinite(height) && height > 0);
  return Array.from(new Set(heights)).sort((a, b) => b - a);
}

function getDefaultQuality() {
  return (settings && settings.max_quality) || 'best';
}

function pickQualityForHeights(heights) {
  const preferred = getDefaultQuality();
  if (preferred === 'best' || !heights.length) return 'best';
  const limit = qualityToHeight(preferred);
  const fitting = limit ? heights.find((height) => height <= limit) : undefined;
  return heightToQualityValue(fitting === undefined ? heights[0] : fitting);
}

function qualityOptionsForHeights(heights) {
  return [{ value: 'best', key: 'qualityBest' }]
    .concat(heights.map((height) => ({ value: heightToQualityValue(height), label: `${height}p` })));
}

function fillSelect(select, options) {
  select.replaceChildren(...options.map((option) => {
    const el = document.createElement('option');
    el.value = option.value;
    if (option.key) {
      el.dataset.i18n = option.key;
      el.textContent = t(option.key);
    } else {
      el.textContent = option.label;
    }
    return el;
  }));
}

function selectHasOption(select, value) {
  return Array.from(select.options).some((option) => option.value === value);
}

function restoreInitialQualityOptions() {
  const select = byId('quality-select');
  fillSelect(select, INITIAL_QUALITY_OPTIONS);
  const preferred = getDefaultQuality();
  select.value = selectHasOption(select, preferred) ? preferred : 'best';
}

function populateQualityOptions(formats) {
  const list = Array.isArray(formats) ? formats : [];
  const heights = list.length > 1 ? formatHeights(list) : [];
  if (heights.length <= 1) {
    restoreInitialQualityOptions();
    return;
  }
  const select = byId('quality-select');
  fillSelect(select, qualityOptionsForHeights(heights));
  select.value = pickQualityForHeights(heights);
}

function getDownloadQuality() {
  const select = byId('quality-select');
  return (select && select.value) || getDefaultQuality();
}

function syncQualitySelectFromSettings(quality) {
  const select = byId('quality-select');
  if (!select) return;
  const wanted = quality || getDefaultQuality();
  select.value = selectHasOption(select, wanted) ? wanted : 'best';
}

function qualityPolicyFor(quality) {
  return quality === 'best' ? 'bestWithFallback' : 'exact';
}

function selectedFormat() {
  const select = byId('format-select');
  return (select && select.value) || 'video';
}

// Analyse, previews and download

const ANALYZE_BUTTON_IDS = ['probe-btn', 'capture-probe-btn', 'batch-analyze-btn'];
const PLAYLIST_PREVIEW_ENTRIES = 20;

function setHidden(id, hidden) {
  const el = byId(id);
  if (el) el.classList.toggle('hidden', hidden);
}

function isPlaylistUrl(url) {
  const lower = String(url || '').toLowerCase();
  if (lower.includes('list=') || lower.includes('/playlist') || lower.includes('/channel/')) return true;
  if (lower.includes('/@') && (lower.includes('/videos') || lower.includes('/shorts'))) return true;
  return lower.includes('space.bilibili.com') && !lower.includes('/video/');
}

function updatePlatformIcon() {
  const input = byId('url-input');
  const icon = byId('platform-icon');
  if (!input || !icon) return;
  icon.textContent = platformIcon(detectPlatform(normalizeInputUrl(input.value)));
}

function normalizeUrlInput() {
  normalizeUrlField(byId('url-input'));
  updatePlatformIcon();
}

function bindUrlInput() {
  const input = byId('url-input');
  if (!input) return;
  input.addEventListener('input', updatePlatformIcon);
  input.addEventListener('blur', normalizeUrlInput);
  input.addEventListener('paste', () => setTimeout(normalizeUrlInput, 10));
}

async function pasteFromClipboard() {
  let text = '';
  try {
    text = await navigator.clipboard.readText();
  } catch (error) {
    return;
  }
  if (!text) return;
  const input = byId('url-input');
  input.value = text;
  normalizeUrlInput();
}

function setAnalyzingText(text) {
  const span = document.querySelector('#toast-analyzing .toast-text');
  if (span) span.textContent = text;
}

function showAnalyzingIndicator() {
  hideAnalyzingToast();
  const toast = document.createElement('div');
  toast.id = 'toast-analyzing';
  toast.className = 'toast info toast-persistent';
  const text = document.createElement('span');
  text.className = 'toast-text';
  text.textContent = t('toastAnalyzing');
  const stop = document.createElement('button');
  stop.type = 'button';
  stop.className = 'btn btn-secondary toast-stop';
  stop.textContent = t('stop');
  stop.addEventListener('click', stopActiveAnalyze);
  toast.append(text, stop);
  const container = byId('toast-container');
  if (container) container.appendChild(toast);
  ANALYZE_BUTTON_IDS.forEach((id) => {
    const button = byId(id);
    if (button) button.classList.add('is-loading');
  });
}

function hideAnalyzingToast() {
  const toast = byId('toast-analyzing');
  if (toast) toast.remove();
}

function hideAnalyzingIndicator() {
  hideAnalyzingToast();
  ANALYZE_BUTTON_IDS.forEach((id) => {
    const button = byId(id);
    if (button) button.classList.remove('is-loading');
  });
}

function stopActiveAnalyze() {
  abortAllProbes('cancelled');
  hideAnalyzingIndicator();
  showToast(t('probeCancelled'), 'info');
}

function showCookieHint(url) {
  const platform = detectPlatform(url);
  if (!COOKIE_PLATFORMS.includes(platform)) return;
  showToast(t(platform === 'bilibili' ? 'cookieHintBilibili' : 'cookieHint'), 'info');
}

function showProbeError(detail) {
  setHidden('video-preview', true);
  setHidden('playlist-preview', true);
  setHidden('playlist-download-btn', true);
  byId('probe-error-detail').textContent = detail || '';
  setHidden('probe-error', false);
}

function hideProbeError() {
  setHidden('probe-error', true);
  byId('probe-error-detail').textContent = '';
}

function formatDuration(seconds) {
  const total = Math.floor(Number(seconds) || 0);
  if (!total) return '';
  return `Duration: ${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

function showVideoPreview(info) {
  hideProbeError();
  hideAnalyzingIndicator();
  setHidden('playlist-preview', true);
  setHidden('playlist-download-btn', true);
  setHidden('batch-probe-results', true);
  const data = info || {};
  const thumbnail = byId('preview-thumbnail');
  if (data.thumbnail) thumbnail.src = String(data.thumbnail);
  else thumbnail.removeAttribute('src');
  thumbnail.classList.toggle('hidden', !data.thumbnail);
  byId('preview-title').textContent = data.title || 'Unknown';
  byId('preview-title').title = data.title || '';
  byId('preview-uploader').textContent = data.uploader || '';
  byId('preview-duration').textContent = formatDuration(data.duration);
  setHidden('preview-resolver', !data.resolver);
  populateQualityOptions(data.formats);
  const preview = byId('video-preview');
  preview.classList.remove('hidden');
  preview.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
}

function playlistCountLine(info) {
  let line = `${info.entry_count == null ? 0 : info.entry_count} ${t('playlistEntries')}`;
  if (info.truncated === true) line += ` (${info.limit})`;
  return line;
}

function showPlaylistPreview(info) {
  hideProbeError();
  hideAnalyzingIndicator();
  setHidden('video-preview', true);
  const data = info || {};
  byId('playlist-title').textContent = data.title || 'Playlist';
  byId('playlist-count').textContent = playlistCountLine(data);
  const entries = Array.isArray(data.entries) ? data.entries : [];
  const rows = entries.slice(0, PLAYLIST_PREVIEW_ENTRIES).map((entry) => {
    const row = document.createElement('li');
    row.textContent = (entry && (entry.title || entry.url)) || '';
    return row;
  });
  if (entries.length > PLAYLIST_PREVIEW_ENTRIES) {
    const more = document.createElement('li');
    more.className = 'playlist-more';
    more.textContent = `+${entries.length - PLAYLIST_PREVIEW_ENTRIES} more...`;
    rows.push(more);
  }
  byId('playlist-entries').replaceChildren(...rows);
  setHidden('playlist-preview', false);
  setHidden('playlist-download-btn', false);
}

function reportProbeFailure(error) {
  hideAnalyzingIndicator();
  const formatted = formatTaskError(errorText(error));
  showProbeError(formatted);
  showToast(formatted ? `${t('probeFailed')}: ${formatted}` : t('probeFailed'), 'error');
}

async function probeVideo() {
  const input = byId('url-input');
  normalizeUrlInput();
  const text = input.value.trim();
  if (!text) {
    showToast(t('toastUrlInvalid'), 'error');
    return;
  }
  const lines = splitNormalizedUrls(text);
  if (lines.length > 1) {
    await analyzeUrlList(lines);
    return;
  }
  const url = lines[0] || text;
  const cancelled = abortAllProbes();
  const requestId = probeRequestId;
  showAnalyzingIndicator();
  showCookieHint(url);
  playlistInfo = null;
  hideProbeError();
  setHidden('playlist-preview', true);
  setHidden('playlist-download-btn', true);
  setHidden('batch-probe-results', true);
  const playlist = isPlaylistUrl(url);
  await cancelled;
  if (requestId !== probeRequestId) return;
  try {
    const answer = await bridgeInvoke(playlist ? 'probe_playlist' : 'probe_url', { url, cancelPrevious: true });
    if (requestId !== probeRequestId) return;
    lastProbedUrl = url;
    if (playlist) {
      playlistInfo = answer;
      showPlaylistPreview(answer);
    } else {
      videoInfo = answer;
      showVideoPreview(answer);
    }
    hideAnalyzingIndicator();
  } catch (error) {
    if (requestId !== probeRequestId) return;
    if (errorText(error).toLowerCase().includes('cancelled')) return;
    reportProbeFailure(error);
  }
}

async function runProbeVideo() {
  try {
    await ensureBridgeReady();
    await probeVideo();
  } catch (error) {
    reportProbeFailure(error);
    throw error;
  }
}

function applyProbeResult(result) {
  if (!result) return;
  hideAnalyzingIndicator();
  if (result.type === 'playlist') {
    playlistInfo = result.data;
    showPlaylistPreview(result.data);
    return;
  }
  videoInfo = result.data;
  const first = normalizeInputUrl((byId('url-input').value.split(/\r?\n/)[0]) || '');
  if (first) lastProbedUrl = first;
  showVideoPreview(result.data);
}

async function enqueueDownload(url, options) {
  const given = options || {};
  const opts = {
    quality: given.quality || getDownloadQuality(),
    format: given.format || selectedFormat(),
    outputDir: null,
  };
  if (given.qualityPolicy) opts.qualityPolicy = given.qualityPolicy;
  if (Array.isArray(given.capturedUrls) && given.capturedUrls.length) opts.capturedUrls = given.capturedUrls.slice();
  await bridgeInvoke('add_download', { url, opts });
  return true;
}

async function startDownload() {
  const input = byId('url-input');
  const url = (lastProbedUrl || normalizeInputUrl(input.value.split(/\r?\n/)[0] || '')).trim();
  if (!url) return;
  const button = byId('download-btn');
  button.disabled = true;
  button.classList.add('is-loading');
  try {
    const quality = getDownloadQuality();
    await enqueueDownload(url, { quality, qualityPolicy: qualityPolicyFor(quality) });
    input.value = '';
    updatePlatformIcon();
    setHidden('video-preview', true);
    videoInfo = null;
    lastProbedUrl = '';
    showToast('Download started!', 'success');
    refreshTaskList();
  } catch (error) {
    showToast(`Error: ${formatTaskError(errorText(error))}`, 'error');
  } finally {
    button.disabled = false;
    button.classList.remove('is-loading');
  }
}

async function startPlaylistDownload() {
  normalizeUrlInput();
  const url = byId('url-input').value.trim();
  if (!url) return;
  const subtitles = byId('setting-subtitles');
  const opts = {
    quality: getDownloadQuality(),
    format: selectedFormat(),
    outputDir: null,
    downloadSubtitles: subtitles ? subtitles.checked === true : false,
  };
  try {
    const created = await bridgeInvoke('add_playlist_download', { url, opts });
    showToast(`Added ${Array.isArray(created) ? created.length : 0} tasks!`, 'success');
    refreshTaskList();
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
  }
}
