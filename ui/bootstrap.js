// Runs before the page's other scripts and works without them: view switching, the bridge wait and the Analyze
// button. Every top-level name here is distinct from theirs, since all of them share the page's global scope.
'use strict';

const BOOTSTRAP_BRIDGE_POLL_MS = 30;
const BOOTSTRAP_BRIDGE_TIMEOUT_MS = 60000;
const BOOTSTRAP_HANDLER_WAIT_MS = 200;
const BOOTSTRAP_TOAST_MS = 5000;

function bootstrapInvokeFunction() {
  const pub = window.__APP__;
  if (pub && pub.core && typeof pub.core.invoke === 'function') return pub.core.invoke;
  const internals = window.__APP_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals.invoke;
  return null;
}

function waitForBridge(timeout) {
  const limit = typeof timeout === 'number' ? timeout : BOOTSTRAP_BRIDGE_TIMEOUT_MS;
  const deadline = Date.now() + limit;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (bootstrapInvokeFunction()) {
        resolve();
      } else if (Date.now() >= deadline) {
        reject(new Error(`The application's script interface did not appear within ${limit} ms`));
      } else {
        setTimeout(check, BOOTSTRAP_BRIDGE_POLL_MS);
      }
    };
    check();
  });
}

function bootstrapInvoke(command, args) {
  return bootstrapInvokeFunction()(command, args || {});
}

function bootstrapToast(message, type) {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = `toast ${type || 'info'}`;
  toast.textContent = message;
  container.appendChild(toast);
  setTimeout(() => toast.remove(), BOOTSTRAP_TOAST_MS);
}

function switchView(name) {
  if (!name) return;
  const section = document.getElementById(`view-${name}`);
  const items = Array.from(document.querySelectorAll('.sidebar .nav-item[data-view]'));
  const item = items.find((el) => el.dataset.view === name);
  if (!section || !item) return;
  document.querySelectorAll('.content .view').forEach((el) => el.classList.toggle('active', el === section));
  items.forEach((el) => el.classList.toggle('active', el === item));
  document.body.dataset.view = name;
  if (typeof window.__onViewChanged === 'function') window.__onViewChanged(name);
}

function bootstrapNormalizeLine(line) {
  const text = line.trim();
  if (/^https?:\/\//i.test(text)) return text;
  if (text.startsWith('//')) return `http:${text}`;
  if (/^[A-Za-z0-9_.-]+\.[A-Za-z]{2,}([/:?#].*)?$/.test(text)) return `http://${text}`;
  return text;
}

function bootstrapProbeLines(text) {
  return text.split(/\r?\n/).map(bootstrapNormalizeLine).filter((line) => line !== '');
}

function bootstrapIsPlaylistUrl(url) {
  const lower = String(url || '').toLowerCase();
  if (lower.includes('list=') || lower.includes('/playlist') || lower.includes('/channel/')) return true;
  if (lower.includes('/@') && (lower.includes('/videos') || lower.includes('/shorts'))) return true;
  return lower.includes('space.bilibili.com') && !lower.includes('/video/');
}

function friendlyError(text) {
  const raw = String(text == null ? '' : text);
  const lower = raw.toLowerCase();
  const blocked = ['cloudflare', 'anti-bot', 'impersonate'].some((word) => lower.includes(word))
    || (lower.includes('403') && lower.includes('http'));
  if (blocked) {
    return 'This site blocked the request (security check). Try again later, set a proxy in Settings, or use Browser Probe.';
  }
  let message = raw;
  for (const prefix of ['yt-dlp error:', 'yt-dlp probe failed:', 'yt-dlp-plugin:']) {
    if (message.toLowerCase().startsWith(prefix)) message = message.slice(prefix.length).replace(/^\s+/, '');
  }
  message = message.replace(/yt-dlp|--extractor-args|\[generic\]/gi, '').replace(/\s+/g, ' ').trim();
  return message || 'Something went wrong. Please try again.';
}

function bootstrapErrorText(error) {
  if (error && typeof error === 'object' && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'Unknown error';
}

function bootstrapShowIndicator() {
  if (typeof window.__showAnalyzingIndicator === 'function') {
    window.__showAnalyzingIndicator();
    return;
  }
  const button = document.getElementById('probe-btn');
  if (button) button.classList.add('is-loading');
}

function bootstrapHideIndicator() {
  if (typeof window.__hideAnalyzingIndicator === 'function') {
    window.__hideAnalyzingIndicator();
    return;
  }
  const button = document.getElementById('probe-btn');
  if (button) button.classList.remove('is-loading');
}

function waitForAppHandler(name) {
  const deadline = Date.now() + BOOTSTRAP_HANDLER_WAIT_MS;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (typeof window[name] === 'function') resolve(window[name]);
      else if (Date.now() >= deadline) reject(new Error(`App handler timeout: ${name}`));
      else setTimeout(check, BOOTSTRAP_BRIDGE_POLL_MS);
    };
    check();
  });
}

function bootstrapDuration(seconds) {
  const total = Math.floor(Number(seconds) || 0);
  if (!total) return '';
  return `Duration: ${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

function bootstrapShowBasicPreview(result) {
  const info = result && result.type === 'video' ? result.data : null;
  if (!info) {
    bootstrapToast('Analysis complete', 'success');
    return;
  }
  const byId = (id) => document.getElementById(id);
  ['probe-error', 'playlist-preview'].forEach((id) => byId(id) && byId(id).classList.add('hidden'));
  const thumbnail = byId('preview-thumbnail');
  if (thumbnail) {
    if (info.thumbnail) thumbnail.src = info.thumbnail;
    else thumbnail.removeAttribute('src');
    thumbnail.classList.toggle('hidden', !info.thumbnail);
  }
  if (byId('preview-title')) byId('preview-title').textContent = info.title || 'Unknown';
  if (byId('preview-uploader')) byId('preview-uploader').textContent = info.uploader || '';
  if (byId('preview-duration')) byId('preview-duration').textContent = bootstrapDuration(info.duration);
  if (byId('preview-resolver')) byId('preview-resolver').classList.toggle('hidden', !info.resolver);
  if (typeof window.__populateQualityOptions === 'function') window.__populateQualityOptions(info.formats || []);
  if (byId('video-preview')) byId('video-preview').classList.remove('hidden');
  bootstrapToast('Analysis complete', 'success');
}

async function bootstrapProbeDirectly(lines, raw) {
  await waitForBridge(BOOTSTRAP_BRIDGE_TIMEOUT_MS);
  try {
    await bootstrapInvoke('cancel_probe', {});
  } catch (error) {
    console.warn('cancel_probe failed:', error);
  }
  const url = lines[0] || raw;
  const isPlaylist = bootstrapIsPlaylistUrl(lines[0] || '');
  const data = await bootstrapInvoke(isPlaylist ? 'probe_playlist' : 'probe_url', { url, cancelPrevious: true });
  const result = { type: isPlaylist ? 'playlist' : 'video', data };
  bootstrapHideIndicator();
  if (typeof window.__applyProbeResult === 'function') {
    window.__applyProbeResult(result);
  } else {
    window.__pendingProbeResult = result;
    bootstrapShowBasicPreview(result);
  }
}

// The Home view reports the failures of its own analyse, so they are only logged here.
async function bootstrapRunAppProbe(probe) {
  try {
    await probe();
  } catch (error) {
    console.warn('Analyse failed:', error);
  }
}

// Counts Analyze runs, so that a run that ends after a newer one started leaves the newer one's indicator alone.
let bootstrapProbeRun = 0;

async function runProbe() {
  const input = document.getElementById('url-input');
  const raw = input ? input.value.trim() : '';
  if (!raw) {
    bootstrapToast('Please paste a video URL first', 'error');
    return;
  }
  const run = ++bootstrapProbeRun;
  const lines = bootstrapProbeLines(raw);
  try {
    if (lines.length > 1 && typeof window.__analyzeUrlList === 'function') {
      bootstrapShowIndicator();
      await window.__analyzeUrlList(lines);
      return;
    }
    bootstrapShowIndicator();
    if (typeof window.__probeVideo === 'function') {
      await bootstrapRunAppProbe(window.__probeVideo);
      return;
    }
    bootstrapToast('Analyzing...', 'info');
    let probe = null;
    try {
      probe = await waitForAppHandler('__probeVideo');
    } catch (error) {
      console.warn(error.message);
    }
    if (probe) {
      await bootstrapRunAppProbe(probe);
      return;
    }
    await bootstrapProbeDirectly(lines, raw);
  } catch (error) {
    bootstrapHideIndicator();
    if (typeof window.__applyProbeError === 'function') window.__applyProbeError(error);
    else bootstrapToast(`Analysis failed: ${friendlyError(bootstrapErrorText(error))}`, 'error');
  } finally {
    if (run === bootstrapProbeRun) bootstrapHideIndicator();
  }
}

function bootstrapBindOnce(element, event, handler) {
  if (!element || element.dataset.bootstrapBound === '1') return;
  element.dataset.bootstrapBound = '1';
  element.addEventListener(event, handler);
}

function bootstrapStart() {
  window.__bootstrapWaitForBridge = waitForBridge;

  document.addEventListener('click', (event) => {
    const item = event.target instanceof Element ? event.target.closest('.nav-item') : null;
    if (!item || !item.dataset.view) return;
    event.preventDefault();
    switchView(item.dataset.view);
  });

  bootstrapBindOnce(document.getElementById('probe-btn'), 'click', (event) => {
    event.preventDefault();
    runProbe();
  });
  bootstrapBindOnce(document.getElementById('url-input'), 'keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    runProbe();
  });

  document.querySelectorAll('dialog[open]').forEach((dialog) => dialog.close());

  waitForBridge(BOOTSTRAP_BRIDGE_TIMEOUT_MS).then(
    () => { document.body.dataset.bridgeReady = 'true'; },
    (error) => console.warn('Bridge wait failed:', error)
  );
}

bootstrapStart();
