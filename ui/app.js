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

// What the Tasks, Browser and Settings views provide to start-up and to the application events; an entry stays
// null until its view is part of the page.
const viewHooks = {
  renderTasks: null, // () => render the filtered task list
  updateTaskRow: null, // (task) => update its row in place; false when the row is not on screen
  refreshCapturedList: null, // () => reload the Browser view's captured list
  fillSettingsForm: null, // (record) => show a settings record in the Settings view's form
  setupCommandButtons: null, // () => bind the command buttons of the Tasks and Settings views
  bindBrowserView: null, // () => bind the Browser view's controls
};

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
// Task list, counters and application events
// ---------------------------------------------------------------------------------------------------------------

const FINAL_OR_PAUSED = ['completed', 'failed', 'cancelled', 'paused'];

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

function renderTaskList() {
  if (viewHooks.renderTasks) viewHooks.renderTasks();
}

async function refreshTaskList() {
  try {
    const answer = await bridgeInvoke('get_tasks');
    tasks = Array.isArray(answer) ? answer : [];
    renderTaskList();
    updateStats();
  } catch (error) {
    console.error('Failed to load tasks:', error);
  }
}

function findTask(id) {
  return tasks.find((task) => task.id === id);
}

function showTaskRowChange(task) {
  if (currentView !== 'tasks') return;
  if (!viewHooks.updateTaskRow || !viewHooks.updateTaskRow(task)) renderTaskList();
}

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
  if (currentView === 'tasks') renderTaskList();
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
  if (task && currentView === 'tasks') renderTaskList();
  else refreshTaskList();
}

const APP_EVENTS = [
  ['capture-updated', () => { if (viewHooks.refreshCapturedList) viewHooks.refreshCapturedList(); }],
  ['download-progress', onDownloadProgress],
  ['task-media-info', onTaskMediaInfo],
  ['task-completed', onTaskCompleted],
  ['task-failed', onTaskFailed],
];

// ---------------------------------------------------------------------------------------------------------------
// Settings record: theme, language and default quality follow every load
// ---------------------------------------------------------------------------------------------------------------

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

async function loadSettings() {
  try {
    const record = await bridgeInvoke('get_settings');
    settings = record || {};
    if (viewHooks.fillSettingsForm) viewHooks.fillSettingsForm(settings);
    syncQualitySelectFromSettings(settings.max_quality || 'best');
    setTheme(settings.theme || 'light');
    settleLanguageFromSettings(settings);
    applyI18n();
  } catch (error) {
    console.error('Failed to load settings:', error);
  }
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
  bindClick('paste-btn', pasteFromClipboard);
  bindClick('init-status-retry', () => {
    hideInitStatus();
    init();
  });
  bindClick('init-status-dismiss', hideInitStatus);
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
  else if (name === 'browser' && viewHooks.refreshCapturedList) viewHooks.refreshCapturedList();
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

function runOnce(flag, hook) {
  if (bound[flag]) return;
  bound[flag] = true;
  if (hook) hook();
}

async function init() {
  try {
    await ensureBridgeReady();
    runOnce('commandButtons', viewHooks.setupCommandButtons);
    await setupAppEventListeners();
    await seedLocale();
    applyI18n();
    refreshTaskList();
    loadSettings();
    runOnce('browserView', viewHooks.bindBrowserView);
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
