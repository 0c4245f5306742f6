// Translations: the page's texts in each language, the language shown and where it is kept.
'use strict';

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
    appUpdateUnavailable: 'Update checks are not available in this build',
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
    appUpdateUnavailable: '此版本不提供更新检查',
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
