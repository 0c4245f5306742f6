// Settings view: the form, saving, the file pickers and the sync actions.
'use strict';

const DEFAULT_SUBTITLE_LANGS = 'en.*,zh.*';

function settleLanguageFromSettings(record) {
  const stored = storedLanguage();
  if (stored) {
    currentLang = stored;
  } else {
    currentLang = LANGUAGES.includes(record.language) ? record.language : 'en';
    writeStorage(STORAGE_LOCALE, currentLang);
  }
  const select = byId('setting-language');
  if (select) select.value = currentLang;
}

function setFieldValue(id, value) {
  const el = byId(id);
  if (el) el.value = value == null ? '' : String(value);
}

function setSwitch(id, on) {
  const el = byId(id);
  if (el) el.checked = on === true;
}

function fieldValue(id) {
  const el = byId(id);
  return el ? el.value : '';
}

function switchValue(id) {
  const el = byId(id);
  return el ? el.checked === true : false;
}

function emptyToNull(text) {
  return text === '' ? null : text;
}

function fillSettingsForm(record) {
  setFieldValue('setting-path', record.download_dir);
  setFieldValue('setting-proxy', record.proxy);
  setFieldValue('setting-cookies-browser', record.cookies_from_browser);
  setFieldValue('setting-cookies-file', record.cookies_file);
  setFieldValue('setting-concurrent', record.max_concurrent == null ? 1 : record.max_concurrent);
  setFieldValue('setting-quality', record.max_quality || 'best');
  setSwitch('setting-gpu', record.gpu_transcode);
  setSwitch('setting-classify', record.auto_classify);
  setFieldValue('setting-theme', record.theme || 'light');
  setFieldValue('setting-language', record.language || 'en');
}

function fillSettingsExtras(record) {
  setSwitch('setting-subtitles', record.download_subtitles);
  setFieldValue('setting-subtitle-langs', record.subtitle_langs);
  setFieldValue('setting-sync-endpoint', record.sync_endpoint);
}

async function loadSettings() {
  try {
    const record = await bridgeInvoke('get_settings');
    settings = record || {};
    fillSettingsForm(settings);
    syncQualitySelectFromSettings(settings.max_quality || 'best');
    setTheme(settings.theme || 'light');
    settleLanguageFromSettings(settings);
    applyI18n();
    fillSettingsExtras(settings);
  } catch (error) {
    console.error('Failed to load settings:', error);
  }
}

// The whole settings record from the form, keys in the record's order; texts as typed.
function readSettingsForm() {
  const concurrent = parseInt(fieldValue('setting-concurrent'), 10);
  return {
    download_dir: fieldValue('setting-path'),
    proxy: emptyToNull(fieldValue('setting-proxy')),
    cookies_from_browser: emptyToNull(fieldValue('setting-cookies-browser')),
    cookies_file: emptyToNull(fieldValue('setting-cookies-file')),
    max_concurrent: Number.isFinite(concurrent) ? concurrent : 1,
    max_quality: fieldValue('setting-quality'),
    gpu_transcode: switchValue('setting-gpu'),
    auto_classify: switchValue('setting-classify'),
    theme: fieldValue('setting-theme'),
    language: fieldValue('setting-language'),
    max_retries: 3,
    speed_limit: null,
    download_subtitles: switchValue('setting-subtitles'),
    subtitle_langs: fieldValue('setting-subtitle-langs') || DEFAULT_SUBTITLE_LANGS,
    sync_endpoint: emptyToNull(fieldValue('setting-sync-endpoint')),
  };
}

async function saveSettings() {
  const record = readSettingsForm();
  try {
    await bridgeInvoke('save_settings', { newConfig: record });
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
    return;
  }
  settings = record;
  syncQualitySelectFromSettings(record.max_quality);
  showToast(t('toastSettingsSaved'), 'success');
  currentLang = record.language;
  if (LANGUAGES.includes(record.language)) writeStorage(STORAGE_LOCALE, record.language);
  setTheme(record.theme || 'light');
  applyI18n();
}

// The shell's open-file dialog; without one every pick is a cancel.
function openFileDialog(options) {
  const pub = publicInterface();
  if (!pub || !pub.dialog || typeof pub.dialog.open !== 'function') return Promise.resolve(null);
  return pub.dialog.open(options);
}

async function browseInto(fieldId, options) {
  const chosen = await openFileDialog(options);
  if (typeof chosen === 'string' && chosen) setFieldValue(fieldId, chosen);
}

function browseDownloadFolder() {
  return browseInto('setting-path', { directory: true, multiple: false, title: t('downloadPath') });
}

function browseCookiesFile() {
  return browseInto('setting-cookies-file', {
    directory: false, multiple: false, title: t('cookiesFile'), filters: [{ name: 'cookies.txt', extensions: ['txt'] }],
  });
}

// The sync actions throw the command's error; the Settings buttons and the File menu report it.
async function exportSyncBundle() {
  await ensureBridgeReady();
  const path = await boundInvoke('export_sync_bundle', { path: null });
  showToast(`${t('syncExported')}: ${path == null ? '' : path}`, 'success');
}

async function importSyncBundle() {
  await ensureBridgeReady();
  const path = await openFileDialog({
    directory: false, multiple: false, title: t('menuImportSync'), filters: [{ name: 'JSON', extensions: ['json'] }],
  });
  if (typeof path !== 'string' || !path) return;
  const message = await boundInvoke('import_sync_bundle', { path, merge: true });
  showToast(message == null ? '' : String(message), 'success');
  refreshTaskList();
}

async function pushCloudSync() {
  await bridgeInvoke('cloud_sync_push');
  showToast('Cloud push OK', 'success');
}

async function pullCloudSync() {
  const message = await bridgeInvoke('cloud_sync_pull', { merge: true });
  showToast(message == null ? '' : String(message), 'success');
  refreshTaskList();
}

// Runs an action and shows its failure as "Error: " and the text as received.
function reportingErrors(action) {
  return () => Promise.resolve()
    .then(action)
    .catch((error) => showToast(`Error: ${errorText(error)}`, 'error'));
}

function setupCommandButtons() {
  bindClick('export-sync-btn', reportingErrors(exportSyncBundle));
  bindClick('import-sync-btn', reportingErrors(importSyncBundle));
  bindClick('push-sync-btn', reportingErrors(pushCloudSync));
  bindClick('pull-sync-btn', reportingErrors(pullCloudSync));
  bindClick('clear-completed', reportingErrors(clearCompletedTasks));
  bindClick('refresh-tasks', refreshTaskList);
  bindClick('browse-path', reportingErrors(browseDownloadFolder));
  bindClick('browse-cookies-file', reportingErrors(browseCookiesFile));
  bindClick('save-settings', saveSettings);
}

function bindThemeSelector() {
  const select = byId('setting-theme');
  if (select) select.addEventListener('change', () => setTheme(select.value));
}
