// Start-up: binds the controls, publishes the handlers bootstrap.js waits for and starts the page.
// The page's scripts share one global scope and run in index.html's order, this one last; the others only
// declare, so nothing runs before every name exists. bootstrap.js runs first; none of its top-level names is
// reused in them.
'use strict';

const bound = {
  staticControls: false,
  urlInput: false,
  homeActions: false,
  commandButtons: false,
  eventListeners: false,
  browserView: false,
};

let listenerError = null;

function showInitStatus(message) {
  setText('init-status-title', t('initFailed'));
  setText('init-status-message', message || t('initFailedHint'));
  setHidden('init-status-bar', false);
  document.body.classList.add('has-init-status');
}

function hideInitStatus() {
  setHidden('init-status-bar', true);
  document.body.classList.remove('has-init-status');
}

function bindStaticControls() {
  if (bound.staticControls) return;
  bound.staticControls = true;
  bindTaskFilters();
  bindAboutControls();
  bindDialogs();
  bindThemeSelector();
  bindClick('paste-btn', pasteFromClipboard);
  bindClick('init-status-retry', () => {
    hideInitStatus();
    init();
  });
  bindClick('init-status-dismiss', hideInitStatus);
  bindMenuBar();
}

function bindHomeActions() {
  if (bound.homeActions) return;
  bound.homeActions = true;
  bindClick('download-btn', startDownload);
  bindClick('playlist-download-btn', startPlaylistDownload);
  bindBatchPanels();
}

function onViewChanged(name) {
  currentView = name;
  if (name === 'tasks') refreshTaskList();
  else if (name === 'browser') refreshCapturedList();
  else if (name === 'settings') loadSettings();
}

function publishGlobals() {
  window.__onViewChanged = onViewChanged;
  window.__probeVideo = runProbeVideo;
  window.__populateQualityOptions = populateQualityOptions;
  window.__analyzeUrlList = analyzeUrlList;
  window.__showAnalyzingIndicator = showAnalyzingIndicator;
  window.__hideAnalyzingIndicator = hideAnalyzingIndicator;
  window.__applyProbeResult = applyProbeResult;
  window.__applyProbeError = (error) => reportProbeFailure(error);
  publishTaskActions();
  if (window.__pendingProbeResult) {
    const parked = window.__pendingProbeResult;
    delete window.__pendingProbeResult;
    applyProbeResult(parked);
  }
}

async function setupAppEventListeners() {
  if (bound.eventListeners) return;
  bound.eventListeners = true;
  try {
    for (const [name, handler] of APP_EVENTS) {
      await boundListen(name, (event) => handler(event && event.payload));
    }
  } catch (error) {
    listenerError = error instanceof Error ? error : new Error(errorText(error));
  }
}

async function seedLocale() {
  try {
    const pending = await boundInvoke('take_pending_ui_locale', {});
    if (LANGUAGES.includes(pending)) {
      setLanguage(pending, { force: true, persistSettings: true });
      return;
    }
  } catch (error) {
    console.warn('take_pending_ui_locale failed:', error);
  }
  const stored = storedLanguage();
  if (stored) {
    setLanguage(stored, { force: true });
    return;
  }
  try {
    const preferred = await boundInvoke('get_preferred_locale', {});
    if (LANGUAGES.includes(preferred)) setLanguage(preferred, { force: true, persistSettings: true });
  } catch (error) {
    console.warn('get_preferred_locale failed:', error);
  }
}

function runOnce(flag, setup) {
  if (bound[flag]) return;
  bound[flag] = true;
  setup();
}

async function init() {
  try {
    await ensureBridgeReady();
    runOnce('commandButtons', setupCommandButtons);
    await setupAppEventListeners();
    await seedLocale();
    applyI18n();
    refreshTaskList();
    loadSettings();
    runOnce('browserView', bindBrowserView);
    if (listenerError) {
      document.body.dataset.appReady = 'partial';
      document.body.dataset.appInitError = listenerError.message;
      showInitStatus(`${t('initFailedHint')} (${listenerError.message})`);
    } else {
      hideInitStatus();
      document.body.dataset.appReady = 'true';
      delete document.body.dataset.appInitError;
    }
  } catch (error) {
    const message = errorText(error);
    document.body.dataset.appReady = 'error';
    document.body.dataset.appInitError = message;
    showInitStatus(`${t('initFailedHint')} (${message})`);
    showToast(`${t('initFailed')}: ${message}`, 'error');
  }
}

function startApp() {
  bindStaticControls();
  if (!bound.urlInput) {
    bound.urlInput = true;
    bindUrlInput();
  }
  publishGlobals();
  bindHomeActions();
  ensureBridgeReady().catch((error) => console.warn('Bridge wait failed:', error));
  if (document.readyState === 'complete') init();
  else window.addEventListener('load', init);
}

startApp();
