// The page: views, translations, themes, command calls and application events.
// bootstrap.js runs first and shares this global scope; none of its top-level names is reused here.
'use strict';

// ---------------------------------------------------------------------------------------------------------------
// Translations
// ---------------------------------------------------------------------------------------------------------------

const i18n = {
  en: {
    appName: 'Strevo Video Downloader',
    aboutMenu: 'About',
    aboutTitle: 'About Strevo Video Downloader',
    aboutVersion: 'Version',
    aboutClose: 'Close',
    appUpdateTitle: 'Software Update',
    appUpdateCurrent: 'Installed',
    appUpdateLatest: 'Latest',
    appUpdateAvailable: 'A new version is available.',
    appUpdateUpToDate: 'You are using the latest version.',
    appUpdateCheck: 'Check for updates',
    appUpdateChecking: 'Checking...',
    appUpdateInstall: 'Update now',
    appUpdateInstalling: 'Downloading and installing...',
    appUpdateConfirm: 'Download and install Strevo Video Downloader {version} now? The app will close during installation.',
    menuFile: 'File',
    menuSettings: 'Settings',
    menuHelp: 'Help',
    menuTheme: 'Theme',
    themeDark: 'Dark',
    themeLight: 'Light',
    menuLanguage: 'Language',
    menuVisitWebsite: 'Visit Website',
    menuAbout: 'About',
    menuExportSync: 'Export Sync...',
    menuImportSync: 'Import Sync...',
    navHome: 'Home',
    navTasks: 'Tasks',
    navBrowser: 'Browser',
    navSettings: 'Settings',
    homeTitle: 'Download Video',
    urlPlaceholder: 'Paste video URL (Bilibili, AcFun, Douyin, Youku, M3U8/MP4...)',
    analyze: 'Analyze',
    download: 'Download',
    quality: 'Quality',
    format: 'Format',
    qualityBest: 'Best Available',
    formatVideo: 'Video (MP4)',
    formatAudio: 'Audio Only (MP3)',
    downloadPlaylist: 'Download Playlist',
    playlistEntries: 'videos',
    readyToDownload: 'Ready to download',
    cookieHint: 'This site usually needs cookies.txt — log in on the site first, then set cookies file in Settings.',
    cookieHintBilibili: 'Bilibili needs cookies.txt. Export from browser after login (Get cookies.txt LOCALLY extension).',
    toastUrlInvalid: 'Please enter a valid URL',
    toastAnalyzing: 'Analyzing video...',
    toastAnalyzingProgress: 'Analyzing {done}/{total}…',
    stop: 'Stop',
    probeCancelled: 'Analysis stopped',
    probePending: 'Analyzing…',
    probeTimedOut: 'Timed out',
    probeFailed: 'Analysis failed',
    browserCapture: 'Batch Analyze',
    captureHint: 'Paste multiple video URLs, one per line.',
    capturePlaceholder: 'https://www.example.com/watch/video-1\nhttps://www.example.com/watch/video-2',
    captureAnalyze: 'Analyze All',
    batchDownload: 'Batch Download',
    batchPlaceholder: 'Paste multiple URLs, one per line...',
    analyzeAll: 'Analyze All',
    downloadAll: 'Download All',
    batchProbeSummary: 'Analyzed {count} links',
    batchProbeDownload: 'Download',
    totalDownloads: 'Total Downloads',
    completed: 'Completed',
    downloading: 'Downloading',
    taskManagement: 'Task Management',
    refresh: 'Refresh',
    clearTasksAll: 'Clear All',
    clearTasksCompleted: 'Clear Completed',
    clearTasksFailed: 'Clear Failed',
    clearTasksDownloading: 'Clear In Progress',
    confirmClearTasksAll: 'Remove all finished tasks (completed, failed, cancelled) from the list? Downloaded files will be kept.',
    confirmClearTasksCompleted: 'Remove all completed tasks from the list? Downloaded files will be kept.',
    confirmClearTasksFailed: 'Remove all failed and cancelled tasks from the list?',
    confirmClearTasksDownloading: 'Stop and remove all in-progress tasks from the list?',
    clearTasksDone: 'Removed {count} task(s) from list',
    openFolder: 'Open Folder',
    stopTask: 'Stop',
    taskPause: 'Pause',
    taskStart: 'Start',
    deleteTask: 'Delete',
    taskRedownload: 'Download',
    taskCancelled: 'Cancelled',
    filterAll: 'All',
    filterDownloading: 'Downloading',
    filterCompleted: 'Completed',
    filterFailed: 'Failed',
    noTasks: 'No download tasks yet',
    noTasksHint: 'Paste a video URL on the Home page to start',
    downloadFailed: 'Download failed',
    toastDownloadComplete: 'Download complete!',
    toastDownloadFailed: 'Download failed',
    browserTitle: 'Browser Probe',
    browserSubtitle: 'Open a page and auto-capture m3u8 / mp4 / mpd URLs',
    browserHint: '1. Enter page URL → 2. Open Probe → 3. Play the video → 4. Captured URLs appear below → 5. Download',
    browserUrlPlaceholder: 'https://www.example.com/watch/video-page',
    browserOpen: 'Open Probe',
    browserClose: 'Close',
    browserDownload: 'Download Selected',
    browserClear: 'Clear List',
    browserSelectAll: 'Select all',
    browserDownloadOne: 'Download',
    browserNothingSelected: 'Select at least one captured URL',
    browserEmpty: 'No captured URLs yet. Open a page and play the video.',
    browserRecommended: 'Recommended',
    settingsTitle: 'Settings',
    downloadSettings: 'Download Settings',
    downloadPath: 'Download Path',
    browse: 'Browse',
    proxy: 'Proxy (for video sites)',
    cookiesBrowser: 'Browser cookies (Bilibili, Douyin, etc.)',
    cookiesFile: 'Cookies file (cookies.txt)',
    maxConcurrent: 'Max Concurrent Downloads',
    defaultQuality: 'Default Quality',
    downloadSubtitles: 'Download Subtitles',
    subtitleLangs: 'Subtitle Languages',
    syncSettings: 'Cloud Sync',
    syncEndpoint: 'Sync Endpoint',
    exportSync: 'Export JSON',
    importSync: 'Import JSON',
    pushSync: 'Push Cloud',
    pullSync: 'Pull Cloud',
    syncExported: 'Sync exported',
    transcodeSettings: 'Transcode Settings',
    gpuTranscode: 'GPU Accelerated Transcoding',
    autoClassify: 'Auto Classify Videos',
    appearance: 'Appearance',
    theme: 'Theme',
    language: 'Language',
    saveSettings: 'Save Settings',
    toastSettingsSaved: 'Settings saved',
    initFailed: 'Initialization failed',
    initFailedHint: 'Some features may not work. You can retry or restart the app.',
    initRetry: 'Retry',
    initDismiss: 'Dismiss',
    errBlocked: 'This site blocked the request (security check). Try again later, set a proxy in Settings, or use Browser Probe.',
    errNetwork: 'Cannot reach the video site. Check your network or set a proxy in Settings.',
    errCookies: 'This site needs browser cookies. Sign in, export cookies.txt, and set the path in Settings.',
    errUnsupported: 'This link is not supported. Try a direct video link, or open the page in Browser Probe.',
    errUnavailable: 'This video is unavailable or private.',
    errNoMedia: 'No downloadable video found on this page.',
    errCancelled: 'Cancelled.',
    errGeneric: 'Something went wrong. Please try again.',
  },
  zh: {
    appName: 'Strevo Video Downloader',
    aboutMenu: '关于',
    aboutTitle: '关于 Strevo Video Downloader',
    aboutVersion: '版本',
    aboutClose: '关闭',
    appUpdateTitle: '软件更新',
    appUpdateCurrent: '当前版本',
    appUpdateLatest: '最新版本',
    appUpdateAvailable: '有新版本可用。',
    appUpdateUpToDate: '当前已是最新版本。',
    appUpdateCheck: '检查更新',
    appUpdateChecking: '正在检查...',
    appUpdateInstall: '立即更新',
    appUpdateInstalling: '正在下载并安装...',
    appUpdateConfirm: '确定下载并安装 Strevo Video Downloader {version} 吗？安装过程中应用将自动关闭。',
    menuFile: '文件',
    menuSettings: '设置',
    menuHelp: '帮助',
    menuTheme: '主题',
    themeDark: '深色',
    themeLight: '浅色',
    menuLanguage: '语言',
    menuVisitWebsite: '访问官网',
    menuAbout: '关于',
    menuExportSync: '导出同步包...',
    menuImportSync: '导入同步包...',
    navHome: '首页',
    navTasks: '任务库',
    navBrowser: '浏览器',
    navSettings: '设置',
    homeTitle: '下载视频',
    urlPlaceholder: '粘贴视频链接（哔哩哔哩、AcFun、抖音、优酷、M3U8/MP4...）',
    analyze: '解析',
    download: '下载',
    quality: '画质',
    format: '格式',
    qualityBest: '最佳画质',
    formatVideo: '视频 (MP4)',
    formatAudio: '仅音频 (MP3)',
    downloadPlaylist: '下载播放列表',
    playlistEntries: '个视频',
    readyToDownload: '可以下载',
    cookieHint: '该站点通常需要 cookies.txt — 请先在浏览器登录，再在设置中配置 Cookie 文件。',
    cookieHintBilibili: '哔哩哔哩需要 cookies.txt。请登录后从浏览器导出（可用 Get cookies.txt LOCALLY 扩展）。',
    toastUrlInvalid: '请输入有效的链接',
    toastAnalyzing: '正在解析视频...',
    toastAnalyzingProgress: '正在分析 {done}/{total}…',
    stop: '停止',
    probeCancelled: '已停止解析',
    probePending: '分析中…',
    probeTimedOut: '超时',
    probeFailed: '解析失败',
    browserCapture: '批量解析',
    captureHint: '粘贴多个视频链接，每行一个。',
    capturePlaceholder: 'https://www.example.com/watch/video-1\nhttps://www.example.com/watch/video-2',
    captureAnalyze: '全部解析',
    batchDownload: '批量下载',
    batchPlaceholder: '粘贴多个链接，每行一个...',
    analyzeAll: '全部解析',
    downloadAll: '全部下载',
    batchProbeSummary: '已分析 {count} 个链接',
    batchProbeDownload: '下载',
    totalDownloads: '下载总数',
    completed: '已完成',
    downloading: '下载中',
    taskManagement: '任务管理',
    refresh: '刷新',
    clearTasksAll: '全部清除',
    clearTasksCompleted: '清除已完成',
    clearTasksFailed: '清除失败',
    clearTasksDownloading: '清除进行中',
    confirmClearTasksAll: '从列表中移除所有已结束的任务（已完成、失败、已取消）？已下载的文件会保留。',
    confirmClearTasksCompleted: '从列表中移除所有已完成的任务？已下载的文件会保留。',
    confirmClearTasksFailed: '从列表中移除所有失败和已取消的任务？',
    confirmClearTasksDownloading: '停止并从列表中移除所有进行中的任务？',
    clearTasksDone: '已从列表移除 {count} 个任务',
    openFolder: '打开文件夹',
    stopTask: '停止',
    taskPause: '暂停',
    taskStart: '开始',
    deleteTask: '删除',
    taskRedownload: '下载',
    taskCancelled: '已取消',
    filterAll: '全部',
    filterDownloading: '下载中',
    filterCompleted: '已完成',
    filterFailed: '失败',
    noTasks: '还没有下载任务',
    noTasksHint: '在首页粘贴视频链接即可开始',
    downloadFailed: '下载失败',
    toastDownloadComplete: '下载完成！',
    toastDownloadFailed: '下载失败',
    browserTitle: '浏览器探测',
    browserSubtitle: '打开网页并自动捕获 m3u8 / mp4 / mpd 链接',
    browserHint: '1. 输入网页地址 → 2. 打开探测 → 3. 播放视频 → 4. 捕获的链接显示在下方 → 5. 下载',
    browserUrlPlaceholder: 'https://www.example.com/watch/video-page',
    browserOpen: '打开探测',
    browserClose: '关闭',
    browserDownload: '下载所选',
    browserClear: '清空列表',
    browserSelectAll: '全选',
    browserDownloadOne: '下载',
    browserNothingSelected: '请至少选择一个捕获的链接',
    browserEmpty: '还没有捕获的链接。请打开网页并播放视频。',
    browserRecommended: '推荐',
    settingsTitle: '设置',
    downloadSettings: '下载设置',
    downloadPath: '下载路径',
    browse: '浏览',
    proxy: '代理（用于视频网站）',
    cookiesBrowser: '浏览器 Cookie（哔哩哔哩、抖音等）',
    cookiesFile: 'Cookie 文件 (cookies.txt)',
    maxConcurrent: '最大同时下载数',
    defaultQuality: '默认画质',
    downloadSubtitles: '下载字幕',
    subtitleLangs: '字幕语言',
    syncSettings: '云同步',
    syncEndpoint: '同步地址',
    exportSync: '导出 JSON',
    importSync: '导入 JSON',
    pushSync: '推送到云端',
    pullSync: '从云端拉取',
    syncExported: '同步包已导出',
    transcodeSettings: '转码设置',
    gpuTranscode: 'GPU 加速转码',
    autoClassify: '自动分类视频',
    appearance: '外观',
    theme: '主题',
    language: '语言',
    saveSettings: '保存设置',
    toastSettingsSaved: '设置已保存',
    initFailed: '初始化失败',
    initFailedHint: '部分功能可能无法使用。你可以重试或重启应用。',
    initRetry: '重试',
    initDismiss: '关闭',
    errBlocked: '网站拦截了请求（安全验证）。请稍后重试、在设置中配置代理，或使用浏览器探测捕获视频链接。',
    errNetwork: '无法访问该视频网站。请检查网络，或在设置中配置代理。',
    errCookies: '该网站需要浏览器 Cookie。请登录后导出 cookies.txt，并在设置中填写路径。',
    errUnsupported: '暂不支持此链接。请尝试直接视频地址，或使用浏览器探测。',
    errUnavailable: '视频不可用或为私密视频。',
    errNoMedia: '此页面未找到可下载的视频。',
    errCancelled: '已取消。',
    errGeneric: '出错了，请重试。',
  },
};

const LANGUAGES = ['en', 'zh'];
const STORAGE_LOCALE = 'locale';
const STORAGE_THEME = 'app-theme';

let currentLang = 'en';

function t(key) {
  const own = i18n[currentLang] && i18n[currentLang][key];
  if (own) return own;
  const english = i18n.en[key];
  return english || key;
}

// Fills each placeholder once, at its first occurrence; the value is inserted as plain text.
function fillPlaceholders(text, values) {
  let result = text;
  for (const [name, value] of Object.entries(values || {})) {
    result = result.replace(`{${name}}`, () => String(value));
  }
  return result;
}

function tf(key, values) {
  return fillPlaceholders(t(key), values);
}

function readStorage(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    console.warn('Local storage is not readable:', error);
    return null;
  }
}

function writeStorage(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.warn('Local storage is not writable:', error);
  }
}

function storedLanguage() {
  const value = readStorage(STORAGE_LOCALE);
  return LANGUAGES.includes(value) ? value : null;
}

function applyI18n() {
  document.documentElement.lang = currentLang === 'zh' ? 'zh-CN' : 'en';
  document.querySelectorAll('[data-i18n]').forEach((el) => {
    el.textContent = t(el.dataset.i18n);
  });
  document.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
    el.placeholder = t(el.dataset.i18nPlaceholder);
  });
  refreshMenuChecks();
  refreshClearLabels();
}

function refreshMenuChecks() {
  const theme = currentTheme();
  document.querySelectorAll('[data-lang-check]').forEach((el) => {
    el.textContent = el.dataset.langCheck === currentLang ? '✓' : '';
  });
  document.querySelectorAll('[data-theme-check]').forEach((el) => {
    el.textContent = el.dataset.themeCheck === theme ? '✓' : '';
  });
}

const CLEAR_LABEL_KEYS = {
  all: 'clearTasksAll',
  completed: 'clearTasksCompleted',
  failed: 'clearTasksFailed',
  downloading: 'clearTasksDownloading',
};

function refreshClearLabels() {
  const label = t(CLEAR_LABEL_KEYS[currentFilter] || CLEAR_LABEL_KEYS.all);
  ['clear-completed', 'menu-clear-tasks'].forEach((id) => {
    const el = document.getElementById(id);
    if (el) el.textContent = label;
  });
}

function setLanguage(lang, options) {
  const opts = options || {};
  if (!LANGUAGES.includes(lang)) return;
  if (lang === currentLang && !opts.force) return;
  currentLang = lang;
  writeStorage(STORAGE_LOCALE, lang);
  const select = byId('setting-language');
  if (select) select.value = lang;
  applyI18n();
  if (opts.persistSettings) persistLanguageToSettings(lang);
}

async function persistLanguageToSettings(lang) {
  try {
    const record = await bridgeInvoke('get_settings');
    if (!record || record.language === lang) return;
    record.language = lang;
    await bridgeInvoke('save_settings', { newConfig: record });
    settings = record;
  } catch (error) {
    console.warn('persistLanguageToSettings failed:', error);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Themes
// ---------------------------------------------------------------------------------------------------------------

function currentTheme() {
  return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
}

function setTheme(theme) {
  const value = theme === 'dark' ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', value);
  writeStorage(STORAGE_THEME, value);
  const select = byId('setting-theme');
  if (select) select.value = value;
  refreshMenuChecks();
}

// ---------------------------------------------------------------------------------------------------------------
// Messages, error texts and URL handling
// ---------------------------------------------------------------------------------------------------------------

const TOAST_MS = 4000;

function byId(id) {
  return document.getElementById(id);
}

function showToast(message, type) {
  const container = byId('toast-container');
  if (!container) return;
  const toast = document.createElement('div');
  toast.className = `toast ${type || 'info'}`;
  toast.textContent = String(message);
  container.appendChild(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}

// The text of a rejected command (a plain string) or of a thrown error.
function errorText(error) {
  if (error == null) return '';
  if (typeof error === 'string') return error;
  if (typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

const ERROR_RULES = [
  {
    key: 'errBlocked',
    test: (s) => ['cloudflare', 'anti-bot', 'impersonate'].some((w) => s.includes(w))
      || (s.includes('403') && (s.includes('http error') || s.includes('forbidden'))),
  },
  {
    key: 'errNetwork',
    test: (s) => ['unable to download webpage', 'timed out', 'timeout', 'connection reset', 'network is unreachable']
      .some((w) => s.includes(w)),
  },
  { key: 'errCookies', test: (s) => ['requires cookies', 'fresh cookies', 'cookie database', 'dpapi'].some((w) => s.includes(w)) },
  { key: 'errUnsupported', test: (s) => s.includes('unsupported url') },
  { key: 'errUnavailable', test: (s) => s.includes('video unavailable') || s.includes('private video') },
  { key: 'errNoMedia', test: (s) => ['no media', 'no video formats', 'no downloadable'].some((w) => s.includes(w)) },
  { key: 'errCancelled', test: (s) => s.includes('cancelled') || s.includes('canceled') },
];

const ERROR_PREFIXES = [
  'yt-dlp error:', 'yt-dlp probe failed:', 'yt-dlp-plugin:', 'ffmpeg error:', 'direct-media:', 'html-scrape:',
  'html-extractor:', 'script-json:', 'json-ld:', 'error:',
];

const ERROR_NOISE = /yt-dlp|ffmpeg|ffprobe|--extractor-args|\[generic\]|try again with/gi;

function pickErrorLine(text) {
  const lines = text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
  if (!lines.length) return text;
  const telling = lines.filter((line) => !line.startsWith('[') && !/^all extractors failed:?$/i.test(line));
  return telling.length ? telling[telling.length - 1] : lines[lines.length - 1];
}

function stripErrorPrefixes(line) {
  let message = line;
  for (;;) {
    const lower = message.toLowerCase();
    const prefix = ERROR_PREFIXES.find((p) => lower.startsWith(p));
    if (!prefix) return message;
    message = message.slice(prefix.length).replace(/^\s+/, '');
  }
}

function formatTaskError(text) {
  if (text == null || text === '') return '';
  const line = pickErrorLine(String(text));
  const lower = line.toLowerCase();
  const rule = ERROR_RULES.find((r) => r.test(lower));
  if (rule) return t(rule.key);
  const message = stripErrorPrefixes(line)
    .replace(ERROR_NOISE, '')
    .replace(/\s{2,}/g, ' ')
    .replace(/^[\s:;-]+|[\s:;-]+$/g, '');
  if (message.length < 3) return t('errGeneric');
  if (message.length > 180) return `${message.slice(0, 177)}...`;
  return message;
}

function escapeHtml(text) {
  return String(text == null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function isBareAddress(text) {
  if (/\s/.test(text) || text.startsWith('/')) return false;
  const host = text.split(/[/?#]/, 1)[0];
  return host.includes('.') || host.toLowerCase() === 'localhost';
}

function normalizeInputUrl(text) {
  const value = String(text == null ? '' : text).trim();
  if (!value) return '';
  if (/^https?:\/\//i.test(value)) return value;
  if (value.startsWith('//')) return `http:${value}`;
  if (isBareAddress(value)) return `http://${value}`;
  return value;
}

function normalizeUrlField(field) {
  if (!field) return '';
  const text = field.value;
  if (!text.trim()) return '';
  const multiLine = /[\r\n]/.test(text);
  const result = multiLine
    ? text.split(/\r?\n/).map((line) => normalizeInputUrl(line)).join('\n')
    : normalizeInputUrl(text);
  if (result !== (multiLine ? text : text.trim())) {
    field.value = result;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }
  return result;
}

function splitNormalizedUrls(text) {
  return String(text == null ? '' : text)
    .split(/\r?\n/)
    .map((line) => normalizeInputUrl(line))
    .filter((line) => line !== '');
}

// A host name counts only where it starts a name (netflix.com is not x.com), anywhere in the text.
const PLATFORMS = [
  { name: 'youtube', hosts: ['youtube.com', 'youtu.be'], icon: '▶' },
  { name: 'tiktok', hosts: ['tiktok.com'], icon: '♪' },
  { name: 'instagram', hosts: ['instagram.com'], icon: '◎' },
  { name: 'twitter', hosts: ['twitter.com', 'x.com'], icon: '𝕏' },
  { name: 'bilibili', hosts: ['bilibili.com', 'b23.tv'], icon: '📺' },
  { name: 'acfun', hosts: ['acfun.cn'], icon: 'A' },
  { name: 'douyin', hosts: ['douyin.com', 'iesdouyin.com'], icon: '抖' },
  { name: 'youku', hosts: ['youku.com'], icon: '优' },
  { name: 'ixigua', hosts: ['ixigua.com'], icon: '西' },
  { name: 'kuaishou', hosts: ['kuaishou.com', 'gifshow.com'], icon: '快' },
  { name: 'tencent', hosts: ['v.qq.com', 'film.qq.com'], icon: '腾' },
  { name: 'vimeo', hosts: ['vimeo.com'], icon: '▷' },
];

const OTHER_PLATFORM_ICON = '🔗';
const COOKIE_PLATFORMS = ['bilibili', 'douyin', 'youku', 'ixigua', 'kuaishou', 'tencent'];

function hostOccursIn(lowerText, host) {
  let at = lowerText.indexOf(host);
  while (at !== -1) {
    if (at === 0 || !/[a-z0-9-]/.test(lowerText[at - 1])) return true;
    at = lowerText.indexOf(host, at + 1);
  }
  return false;
}

function detectPlatform(url) {
  const lower = String(url == null ? '' : url).toLowerCase();
  const found = PLATFORMS.find((platform) => platform.hosts.some((host) => hostOccursIn(lower, host)));
  return found ? found.name : 'other';
}

function platformIcon(name) {
  const found = PLATFORMS.find((platform) => platform.name === name);
  return found ? found.icon : OTHER_PLATFORM_ICON;
}

// ---------------------------------------------------------------------------------------------------------------
// The bridge to the application
// ---------------------------------------------------------------------------------------------------------------

const BRIDGE_TIMEOUT_MS = 60000;
const BRIDGE_POLL_MS = 50;

let boundInvoke = null;
let boundListen = null;
let bridgeWait = null;

function publicInterface() {
  return window.__APP__ || null;
}

function findInvoke() {
  const pub = publicInterface();
  if (pub && pub.core && typeof pub.core.invoke === 'function') return pub.core.invoke;
  const internals = window.__APP_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals.invoke;
  return null;
}

function pollForBridge(timeout) {
  const deadline = Date.now() + timeout;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (findInvoke()) resolve();
      else if (Date.now() >= deadline) reject(new Error(`The application's script interface did not appear within ${timeout} ms`));
      else setTimeout(check, BRIDGE_POLL_MS);
    };
    check();
  });
}

function initBridgeApi() {
  const invoke = findInvoke();
  if (!invoke) throw new Error("The application's invoke interface is not available");
  boundInvoke = invoke;
  const pub = publicInterface();
  boundListen = pub && pub.event && typeof pub.event.listen === 'function'
    ? pub.event.listen
    : () => Promise.resolve(() => {});
  document.body.dataset.bridgeReady = 'true';
}

function ensureBridgeReady() {
  if (boundInvoke) return Promise.resolve();
  if (!bridgeWait) {
    const wait = typeof window.__bootstrapWaitForBridge === 'function'
      ? window.__bootstrapWaitForBridge(BRIDGE_TIMEOUT_MS)
      : pollForBridge(BRIDGE_TIMEOUT_MS);
    bridgeWait = wait.then(initBridgeApi).catch((error) => {
      bridgeWait = null;
      throw error;
    });
  }
  return bridgeWait;
}

async function bridgeInvoke(command, args) {
  await ensureBridgeReady();
  return boundInvoke(command, args || {});
}

function bindClick(id, handler) {
  const el = byId(id);
  if (!el) {
    console.warn(`Missing element #${id}`);
    return;
  }
  el.addEventListener('click', handler);
}

// ---------------------------------------------------------------------------------------------------------------
// Page state
// ---------------------------------------------------------------------------------------------------------------

let currentView = 'home';
let tasks = [];
let currentFilter = 'all';
let videoInfo = null;
let playlistInfo = null;
let lastProbedUrl = '';
let settings = null;
let probeRequestId = 0;
let batchAnalyzeActive = false;
let batchProbeResults = [];


// ---------------------------------------------------------------------------------------------------------------
// Home view: quality list
// ---------------------------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------------------------
// Home view: analyse, previews and download
// ---------------------------------------------------------------------------------------------------------------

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
  abortAllProbes();
  const requestId = probeRequestId;
  showAnalyzingIndicator();
  showCookieHint(url);
  playlistInfo = null;
  hideProbeError();
  setHidden('playlist-preview', true);
  setHidden('playlist-download-btn', true);
  setHidden('batch-probe-results', true);
  const playlist = isPlaylistUrl(url);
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

// ---------------------------------------------------------------------------------------------------------------
// Batch panels: list analyse and batch download
// ---------------------------------------------------------------------------------------------------------------

const LIST_ANALYSE_WORKERS = 2;

function abortAllProbes(reason) {
  probeRequestId += 1;
  batchAnalyzeActive = false;
  bridgeInvoke('cancel_probe').catch((error) => console.warn('cancel_probe failed:', error));
  let changed = false;
  batchProbeResults.forEach((row) => {
    if (row.state !== 'pending') return;
    row.state = 'failed';
    row.error = reason || 'cancelled';
    changed = true;
  });
  if (changed) renderBatchProbeResults();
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
  abortAllProbes('cancelled');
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

// ---------------------------------------------------------------------------------------------------------------
// Tasks view: the page's task list, its rows, filters, row actions, clearing and the counters
// ---------------------------------------------------------------------------------------------------------------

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

function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

function updateStats() {
  const completedCount = tasks.filter((task) => task.status === 'completed').length;
  const downloadingCount = tasks.filter((task) => task.status === 'downloading').length;
  setText('stat-total', String(tasks.length));
  setText('stat-completed', String(completedCount));
  setText('stat-downloading', String(downloadingCount));
  setText('task-count', String(downloadingCount));
}

function filteredTasks() {
  const statuses = TASK_FILTER_STATUSES[currentFilter];
  return statuses ? tasks.filter((task) => statuses.includes(task.status)) : tasks.slice();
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

function buildTaskChips(task) {
  const chips = makeElement('div', 'task-chips');
  if (task.platform) chips.append(taskChip(task.platform));
  if (task.quality) chips.append(taskChip(task.quality));
  if (isPositiveNumber(task.media_width) && isPositiveNumber(task.media_height)) {
    const size = taskChip(`${Math.round(task.media_width)} x ${Math.round(task.media_height)}`, 'chip-accent task-size');
    size.title = 'Downloaded resolution';
    chips.append(size);
  }
  if (task.resolver) chips.append(taskChip(task.resolver));
  if (task.speed) chips.append(taskChip(task.speed, 'task-speed'));
  if (Array.isArray(task.subtitle_paths) && task.subtitle_paths.length) {
    chips.append(taskChip(`${task.subtitle_paths.length} subs`, 'task-subs'));
  }
  return chips;
}

// The error line of a failed or cancelled task, or null for any other task.
function buildTaskErrorLine(task) {
  if (task.status === 'failed' && task.error_message) {
    const line = makeElement('div', 'task-error', formatTaskError(task.error_message));
    line.title = String(task.error_message);
    return line;
  }
  if (task.status === 'cancelled') return makeElement('div', 'task-error muted', t('taskCancelled'));
  return null;
}

function buildTaskInfo(task) {
  const info = makeElement('div', 'task-info');
  const titleText = String(task.title || task.url || '');
  const title = makeElement('div', 'task-title', titleText);
  title.title = titleText;
  info.append(title, buildTaskChips(task));
  const output = task.output_file || task.output_path;
  if (task.status === 'completed' && output) {
    const file = makeElement('div', 'task-file', lastPathComponent(output));
    file.title = String(output);
    info.append(file);
  }
  const errorLine = buildTaskErrorLine(task);
  if (errorLine) info.append(errorLine);
  if (Array.isArray(task.tags) && task.tags.length) {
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
  fill.style.width = `${broken ? 100 : progress}%`;
  fill.classList.toggle('progress-failed', broken);
}

function setProgressCaption(caption, task) {
  const text = caption.querySelector('.task-progress-text');
  const eta = caption.querySelector('.task-eta');
  if (task.status === 'failed') text.textContent = t('downloadFailed');
  else if (task.status === 'cancelled') text.textContent = t('taskCancelled');
  else text.textContent = taskProgressText(task);
  caption.classList.toggle('muted', isBrokenTask(task));
  eta.textContent = isBrokenTask(task) ? '' : String(task.eta || '');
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
  chip.textContent = status;
  chip.className = `status-chip status-${/^[a-z]+$/.test(status) ? status : 'other'}`;
}

function buildTaskActionButtons(task) {
  const names = ACTIONS_BY_STATUS[task.status] || ['remove'];
  return names.map((name) => {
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
  actions.append(...buildTaskActionButtons(task));
  row.append(icon, buildTaskInfo(task), buildTaskProgress(task), status, actions);
  return row;
}

function renderTasks() {
  const list = byId('task-list');
  if (!list) return;
  const shown = filteredTasks();
  list.replaceChildren(...shown.map(buildTaskRow));
  setHidden('tasks-empty', shown.length > 0);
}

function findTaskRow(id) {
  const list = byId('task-list');
  if (!list) return null;
  return Array.from(list.children).find((row) => row.dataset.taskId === String(id)) || null;
}

function updateTaskErrorLine(info, task) {
  const old = info.querySelector('.task-error');
  const line = buildTaskErrorLine(task);
  if (!line) {
    if (old) old.remove();
  } else if (old) {
    old.replaceWith(line);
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
    old.textContent = String(task.speed);
  } else {
    chips.insertBefore(taskChip(task.speed, 'task-speed'), chips.querySelector('.task-subs'));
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
  row.querySelector('.task-actions').replaceChildren(...buildTaskActionButtons(task));
  return true;
}

async function refreshTaskList() {
  try {
    const answer = await bridgeInvoke('get_tasks');
    tasks = Array.isArray(answer) ? answer : [];
    renderTasks();
    updateStats();
  } catch (error) {
    console.error('Failed to load tasks:', error);
  }
}

function findTask(id) {
  return tasks.find((task) => task.id === id);
}

// Shows a changed copy on the Tasks view: its row in place, the whole list when the row is not on screen.
function showTaskRowChange(task) {
  if (currentView !== 'tasks') return;
  if (!updateTaskRowProgress(task)) renderTasks();
}

function taskActionFailed(error) {
  showToast(`Error: ${formatTaskError(errorText(error))}`, 'error');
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
    showToast(`Error: ${errorText(error)}`, 'error');
    return;
  }
  refreshTaskList();
}

async function appOpenTaskFolder(id) {
  try {
    await bridgeInvoke('open_task_folder', { id });
  } catch (error) {
    showToast(`Error: ${errorText(error)}`, 'error');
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

// ---------------------------------------------------------------------------------------------------------------
// Application events
// ---------------------------------------------------------------------------------------------------------------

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
  showTaskRowChange(task);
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
  if (currentView === 'tasks') renderTasks();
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

// ---------------------------------------------------------------------------------------------------------------
// Browser view: the Browser Probe, its captured streams, their ranking and download
// ---------------------------------------------------------------------------------------------------------------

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

function renderCapturedList() {
  const list = byId('captured-list');
  if (!list) return;
  if (!capturedUrls.length) {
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
  list.replaceChildren(...capturedUrls.map((capture, index) => buildCaptureRow(capture, index, index === recommended)));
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

// ---------------------------------------------------------------------------------------------------------------
// Settings view: the form, saving, the file pickers and the sync actions
// ---------------------------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------------------------
// Menus, dialogs and the update panel
// ---------------------------------------------------------------------------------------------------------------

// The maker's product page (Visit Website); it opens in the system's browser.
const PRODUCT_PAGE_URL = 'https://strevo-video-downloader.example/';

let openMenu = null;

function closeMenus() {
  document.querySelectorAll('.menubar .menu.open').forEach((menu) => menu.classList.remove('open'));
  openMenu = null;
}

function openMenuOf(menu) {
  closeMenus();
  menu.classList.add('open');
  openMenu = menu;
}

async function openExternalUrl(url) {
  const pub = publicInterface();
  if (pub && pub.opener && typeof pub.opener.openUrl === 'function') {
    try {
      await pub.opener.openUrl(url);
      return;
    } catch (error) {
      console.warn('Opening in the system browser failed:', error);
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

const MENU_ACTIONS = {
  'export-sync': exportSyncBundle,
  'import-sync': importSyncBundle,
  'clear-tasks': clearCompletedTasks,
  'visit-website': () => openExternalUrl(PRODUCT_PAGE_URL),
  about: showAboutDialog,
};

function onMenuItemClick(event) {
  event.stopPropagation();
  // Theme and Language only hold their submenus: a click on them is no action.
  const entry = event.target.closest('[data-menu-theme], [data-menu-lang], [data-menu-action]');
  if (!entry) return;
  closeMenus();
  if (entry.dataset.menuTheme) {
    setTheme(entry.dataset.menuTheme);
  } else if (entry.dataset.menuLang) {
    setLanguage(entry.dataset.menuLang, { persistSettings: true });
  } else {
    const action = MENU_ACTIONS[entry.dataset.menuAction];
    if (action) reportingErrors(action)();
  }
}

function bindMenuBar() {
  document.querySelectorAll('.menubar .menu').forEach((menu) => {
    const label = menu.querySelector('.menu-label');
    const dropdown = menu.querySelector('.menu-dropdown');
    if (label) {
      label.addEventListener('click', (event) => {
        event.stopPropagation();
        if (openMenu === menu) closeMenus();
        else openMenuOf(menu);
      });
      label.addEventListener('mouseenter', () => {
        if (openMenu && openMenu !== menu) openMenuOf(menu);
      });
    }
    if (dropdown) dropdown.addEventListener('click', onMenuItemClick);
  });
  document.addEventListener('click', closeMenus);
}

const dialogDrag = { dialog: null, startX: 0, startY: 0 };

function setDialogOffset(dialog, x, y) {
  dialog.dataset.offsetX = String(x);
  dialog.dataset.offsetY = String(y);
  dialog.style.setProperty('--drag-x', `${x}px`);
  dialog.style.setProperty('--drag-y', `${y}px`);
}

function openDialog(dialog) {
  setDialogOffset(dialog, 0, 0);
  if (!dialog.open) dialog.showModal();
}

function startDialogDrag(dialog, event) {
  if (event.button !== 0 || event.target.closest('.dialog-close')) return;
  dialogDrag.dialog = dialog;
  dialogDrag.startX = event.clientX - (Number(dialog.dataset.offsetX) || 0);
  dialogDrag.startY = event.clientY - (Number(dialog.dataset.offsetY) || 0);
  event.preventDefault();
}

function bindDialogs() {
  document.querySelectorAll('dialog').forEach((dialog) => {
    dialog.querySelectorAll('.dialog-close').forEach((button) => {
      button.addEventListener('click', () => dialog.close());
    });
    const header = dialog.querySelector('.dialog-header');
    if (header) header.addEventListener('mousedown', (event) => startDialogDrag(dialog, event));
  });
  document.addEventListener('mousemove', (event) => {
    if (!dialogDrag.dialog) return;
    event.preventDefault();
    setDialogOffset(dialogDrag.dialog, event.clientX - dialogDrag.startX, event.clientY - dialogDrag.startY);
  });
  document.addEventListener('mouseup', () => { dialogDrag.dialog = null; });
}

const update = {
  info: null,
  checking: false,
  installing: false,
  checkDone: false,
  error: null,
};

function showAboutDialog() {
  const dialog = byId('about-dialog');
  if (!dialog) return;
  openDialog(dialog);
  if (!update.checking && !update.installing) checkForUpdate();
  else renderUpdatePanel();
}

async function checkForUpdate() {
  if (update.checking || update.installing) return;
  update.checking = true;
  update.error = null;
  renderUpdatePanel();
  try {
    update.info = await bridgeInvoke('check_app_update_cmd');
    update.checkDone = true;
  } catch (error) {
    update.error = errorText(error);
    console.warn('Update check failed:', error);
  }
  update.checking = false;
  renderUpdatePanel();
}

function updateAvailable() {
  return Boolean(update.info && update.info.updateAvailable === true);
}

async function installUpdate() {
  if (!updateAvailable() || update.installing) return;
  const version = update.info.latestVersion || '';
  if (!window.confirm(tf('appUpdateConfirm', { version }))) return;
  update.installing = true;
  update.error = null;
  renderUpdatePanel();
  try {
    await bridgeInvoke('install_app_update', { downloadUrl: update.info.downloadUrl });
  } catch (error) {
    update.error = errorText(error);
    console.warn('Update install failed:', error);
    update.installing = false;
    renderUpdatePanel();
  }
}

function renderUpdatePanel() {
  const info = update.info || {};
  const busy = update.checking || update.installing;
  setText('update-current-version', info.currentVersion || '—');
  setText('update-latest-version', update.checking ? t('appUpdateChecking') : (info.latestVersion || '—'));
  if (info.currentVersion) setText('about-current-version', info.currentVersion);
  setHidden('update-available', !updateAvailable());
  setHidden('update-up-to-date', !(update.checkDone && !update.checking && !updateAvailable() && !update.error));
  const errorBox = byId('update-error');
  if (errorBox) {
    errorBox.textContent = update.error || '';
    errorBox.classList.toggle('hidden', !update.error);
  }
  const check = byId('btn-check-update');
  if (check) {
    check.disabled = busy;
    check.textContent = t(update.checking ? 'appUpdateChecking' : 'appUpdateCheck');
  }
  const install = byId('btn-install-update');
  if (install) {
    install.classList.toggle('hidden', !updateAvailable());
    install.disabled = busy;
    install.textContent = t(update.installing ? 'appUpdateInstalling' : 'appUpdateInstall');
  }
}

function bindAboutControls() {
  bindClick('about-btn', showAboutDialog);
  bindClick('btn-check-update', checkForUpdate);
  bindClick('btn-install-update', installUpdate);
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------------------------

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
