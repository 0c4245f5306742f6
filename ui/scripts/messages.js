// Messages, error texts and URL handling.
'use strict';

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
