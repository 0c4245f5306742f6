'use strict';
// The page's pure functions, called directly in a vm context holding the unchanged scripts.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScripts } = require('./support/script_context');

const page = loadPageScripts();
const fn = (name) => page.get(name);
// Values made in the vm context have that context's prototypes; compare them as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const en = (key) => page.get('i18n').en[key];
const zh = (key) => page.get('i18n').zh[key];

function withLanguage(lang, body) {
  const before = page.get('currentLang');
  page.get(`currentLang = ${JSON.stringify(lang)}`);
  try {
    body();
  } finally {
    page.get(`currentLang = ${JSON.stringify(before)}`);
  }
}

function withSettings(record, body) {
  page.context.__settingsForTest = record;
  page.get('settings = __settingsForTest');
  try {
    body();
  } finally {
    page.get('settings = null');
  }
}

test('both translation tables hold the same keys in the same order, none empty', () => {
  const tables = page.get('i18n');
  const enKeys = Object.keys(tables.en);
  assert.deepEqual(Object.keys(tables.zh), enKeys);
  assert.equal(new Set(enKeys).size, 144);
  for (const lang of ['en', 'zh']) {
    for (const key of enKeys) assert.ok(tables[lang][key].trim(), `${lang}.${key} is empty`);
  }
});

test('placeholders appear under the same keys in both languages', () => {
  const placeholders = (text) => (text.match(/\{[a-z]+\}/g) || []).sort();
  const tables = page.get('i18n');
  const withPlaceholders = Object.keys(tables.en).filter((key) => placeholders(tables.en[key]).length);
  assert.deepEqual(withPlaceholders.sort(),
    ['appUpdateConfirm', 'batchProbeSummary', 'clearTasksDone', 'toastAnalyzingProgress']);
  for (const key of withPlaceholders) assert.deepEqual(placeholders(tables.zh[key]), placeholders(tables.en[key]), key);
});

test('the texts the page must show exactly', () => {
  const cases = [
    ['navTasks', 'Tasks', '任务库'],
    ['qualityBest', 'Best Available', '最佳画质'],
    ['playlistEntries', 'videos', '个视频'],
    ['toastAnalyzingProgress', 'Analyzing {done}/{total}…', '正在分析 {done}/{total}…'],
    ['batchProbeSummary', 'Analyzed {count} links', '已分析 {count} 个链接'],
    ['clearTasksDone', 'Removed {count} task(s) from list', '已从列表移除 {count} 个任务'],
    ['appName', 'Strevo Video Downloader', 'Strevo Video Downloader'],
    ['errCancelled', 'Cancelled.', '已取消。'],
    ['errNetwork', 'Cannot reach the video site. Check your network or set a proxy in Settings.',
      '无法访问该视频网站。请检查网络，或在设置中配置代理。'],
    ['initDismiss', 'Dismiss', '关闭'],
  ];
  for (const [key, english, chinese] of cases) {
    assert.equal(en(key), english, key);
    assert.equal(zh(key), chinese, key);
  }
});

test('t falls back to English, then to the key', () => {
  const tables = page.get('i18n');
  const saved = tables.zh.probeFailed;
  tables.zh.probeFailed = '';
  try {
    withLanguage('zh', () => {
      assert.equal(fn('t')('probeFailed'), 'Analysis failed');
      assert.equal(fn('t')('navHome'), '首页');
      assert.equal(fn('t')('noSuchKey'), 'noSuchKey');
    });
  } finally {
    tables.zh.probeFailed = saved;
  }
});

test('placeholders are filled once, at their first occurrence, with the value as plain text', () => {
  const fill = fn('fillPlaceholders');
  const cases = [
    ['{count} of {count}', { count: 3 }, '3 of {count}'],
    ['Analyzing {done}/{total}…', { done: 2, total: 5 }, 'Analyzing 2/5…'],
    ['v{version}', { version: "$&$'$`" }, "v$&$'$`"],
    ['no placeholder', { count: 1 }, 'no placeholder'],
  ];
  for (const [text, values, expected] of cases) assert.equal(fill(text, values), expected, text);
});

test('formatTaskError picks the telling line and turns it into one message', () => {
  const long = 'q'.repeat(300);
  const cases = [
    ['', ''],
    [null, ''],
    ['ERROR: [youtube] abc123: Video unavailable', en('errUnavailable')],
    ['Blocked by Cloudflare anti-bot page', en('errBlocked')],
    ['ERROR: HTTP Error 403: Forbidden', en('errBlocked')],
    ['got status 403 from the origin', 'got status 403 from the origin'],
    ['ERROR: Unable to download webpage: <urlopen error timed out>', en('errNetwork')],
    ['Read timeout', en('errNetwork')],
    ['Sign in to confirm: this video requires cookies', en('errCookies')],
    ['ERROR: Unsupported URL: https://example.com/', en('errUnsupported')],
    ['ERROR: Private video. Sign in', en('errUnavailable')],
    ['No video formats found', en('errNoMedia')],
    ['Probe cancelled', en('errCancelled')],
    ['Download canceled by user', en('errCancelled')],
    ['error: yt-dlp error: The server said no', 'The server said no'],
    ['ERROR:  JSON-LD: html-scrape: page had nothing useful', 'page had nothing useful'],
    ['yt-dlp error: ab', en('errGeneric')],
    [long, `${'q'.repeat(177)}...`],
    ['[generic] Extracting URL\nThe real cause is here\n[info] Done', 'The real cause is here'],
    ['Real failure text\nAll extractors failed:', 'Real failure text'],
    ['Real failure text\nALL EXTRACTORS FAILED', 'Real failure text'],
    ['[a] first\n[b] second', '[b] second'],
    ['ffmpeg exited: use --extractor-args    please', 'exited: use please'],
    ['  -- ; something odd happened ;:  ', 'something odd happened'],
  ];
  for (const [input, expected] of cases) assert.equal(fn('formatTaskError')(input), expected, String(input));
});

test('formatTaskError answers in the current language', () => {
  withLanguage('zh', () => {
    assert.equal(fn('formatTaskError')('connection reset by peer'), zh('errNetwork'));
    assert.equal(fn('formatTaskError')('x'), zh('errGeneric'));
  });
});

test("bootstrap's friendlyError", () => {
  const blocked = en('errBlocked');
  const cases = [
    ['Cloudflare challenge', blocked],
    ['HTTP Error 403', blocked],
    ['403 alone', '403 alone'],
    ['yt-dlp error: yt-dlp probe failed: yt-dlp-plugin: Boom [generic] here', 'Boom here'],
    ['YT-DLP ERROR:   Spaced   out   text', 'Spaced out text'],
    ['   ', 'Something went wrong. Please try again.'],
    ['ERROR: something', 'ERROR: something'],
  ];
  for (const [input, expected] of cases) assert.equal(fn('friendlyError')(input), expected, input);
});

test('normalizeInputUrl', () => {
  const cases = [
    ['', ''],
    ['   ', ''],
    ['  https://a.example/x  ', 'https://a.example/x'],
    ['HTTP://A.EXAMPLE', 'HTTP://A.EXAMPLE'],
    ['//cdn.example.com/v.mp4', 'http://cdn.example.com/v.mp4'],
    ['www.example.com/watch?v=1', 'http://www.example.com/watch?v=1'],
    ['localhost/video', 'http://localhost/video'],
    ['localhost:8080/video', 'localhost:8080/video'],
    ['LOCALHOST/video', 'http://LOCALHOST/video'],
    ['example.com?x=1', 'http://example.com?x=1'],
    ['/local/path.mp4', '/local/path.mp4'],
    ['two words.com', 'two words.com'],
    ['ftp://files.example.com/a', 'ftp://files.example.com/a'],
    ['justtext', 'justtext'],
  ];
  for (const [input, expected] of cases) assert.equal(fn('normalizeInputUrl')(input), expected, input);
});

test('splitNormalizedUrls drops blank lines and normalises the rest', () => {
  assert.deepEqual(plain(fn('splitNormalizedUrls')('a.com\n\n  //b.org/x \r\nhttps://c.net\n   \n')),
    ['http://a.com', 'http://b.org/x', 'https://c.net']);
  assert.deepEqual(plain(fn('splitNormalizedUrls')('')), []);
});

test("bootstrap's own line normalisation", () => {
  const cases = [
    ['HTTPS://x.example', ['HTTPS://x.example']],
    ['//x.example/a', ['http://x.example/a']],
    ['sub.example.com', ['http://sub.example.com']],
    ['sub.example.com:8080/path?q', ['http://sub.example.com:8080/path?q']],
    ['host.c', ['host.c']],
    ['a.com\n\n b.org#frag ', ['http://a.com', 'http://b.org#frag']],
  ];
  for (const [input, expected] of cases) assert.deepEqual(plain(fn('bootstrapProbeLines')(input)), expected, input);
});

test('detectPlatform finds host names anywhere in the text, at a name boundary', () => {
  const cases = [
    ['https://www.youtube.com/watch?v=1', 'youtube'],
    ['https://youtu.be/abc', 'youtube'],
    ['HTTPS://WWW.TIKTOK.COM/@a/video/1', 'tiktok'],
    ['https://instagram.com/p/1', 'instagram'],
    ['https://x.com/user/status/1', 'twitter'],
    ['https://mobile.twitter.com/a', 'twitter'],
    ['https://www.netflix.com/title/1', 'other'],
    ['https://www.bilibili.com/video/BV1', 'bilibili'],
    ['https://b23.tv/xyz', 'bilibili'],
    ['https://www.acfun.cn/v/ac1', 'acfun'],
    ['https://v.douyin.com/abc', 'douyin'],
    ['https://www.iesdouyin.com/share/video/1', 'douyin'],
    ['https://v.youku.com/v_show/id_1', 'youku'],
    ['https://www.ixigua.com/1', 'ixigua'],
    ['https://www.kuaishou.com/short-video/1', 'kuaishou'],
    ['https://v.qq.com/x/cover/1', 'tencent'],
    ['https://vimeo.com/1', 'vimeo'],
    ['https://example.com/embed?src=https://vimeo.com/1', 'vimeo'],
    ['https://example.com/a.m3u8', 'other'],
    ['', 'other'],
  ];
  for (const [input, expected] of cases) assert.equal(fn('detectPlatform')(input), expected, input);
  assert.equal(fn('platformIcon')('bilibili'), '📺');
  assert.equal(fn('platformIcon')('other'), '🔗');
});

test('escapeHtml escapes the five markup characters', () => {
  assert.equal(fn('escapeHtml')(`<img src=x onerror="alert('1')">&amp;`),
    '&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;amp;');
  assert.equal(fn('escapeHtml')(null), '');
  assert.equal(fn('escapeHtml')(42), '42');
});

test('isPlaylistUrl and its bootstrap twin agree', () => {
  const cases = [
    ['https://www.youtube.com/watch?v=1&list=PL1', true],
    ['https://www.youtube.com/playlist?list=PL1', true],
    ['https://www.youtube.com/channel/UC1', true],
    ['https://www.youtube.com/@someone/videos', true],
    ['https://www.youtube.com/@someone/shorts', true],
    ['https://www.youtube.com/@someone', false],
    ['https://space.bilibili.com/123', true],
    ['https://space.bilibili.com/123/video/BV1', false],
    ['https://www.bilibili.com/video/BV1', false],
    ['https://vimeo.com/1', false],
  ];
  for (const [input, expected] of cases) {
    assert.equal(fn('isPlaylistUrl')(input), expected, input);
    assert.equal(fn('bootstrapIsPlaylistUrl')(input), expected, `bootstrap: ${input}`);
  }
});

test('quality values and heights', () => {
  const toValue = [
    [4320, '8K'], [5000, '8K'], [2160, '4K'], [1440, '1440p'], [1088, '1080p'], [1080, '1080p'], [720, '720p'],
    [480, '480p'], [360, '360p'], [144, '144p'],
  ];
  for (const [height, value] of toValue) assert.equal(fn('heightToQualityValue')(height), value, String(height));
  const toHeight = [['8K', 4320], ['4K', 2160], ['1440p', 1440], ['1080p', 1080], ['720p', 720], ['480p', 480],
    ['best', null], ['360p', null]];
  for (const [value, height] of toHeight) assert.equal(fn('qualityToHeight')(value), height, value);
  assert.deepEqual(plain(fn('formatHeights')([{ height: 720 }, { height: null }, { height: 2160 }, { height: 720 },
    {}, { height: 0 }, { height: 1080 }])), [2160, 1080, 720]);
});

test('pickQualityForHeights follows the default quality of the settings', () => {
  const heights = [2160, 1080, 720];
  const cases = [
    ['1440p', heights, '1080p'],
    ['480p', heights, '4K'],
    ['best', heights, 'best'],
    ['1080p', heights, '1080p'],
    ['8K', heights, '4K'],
    ['720p', [], 'best'],
    ['someday', heights, '4K'],
  ];
  for (const [preferred, list, expected] of cases) {
    withSettings({ max_quality: preferred }, () => {
      assert.equal(fn('pickQualityForHeights')(list), expected, `${preferred} over ${list}`);
    });
  }
  assert.equal(fn('pickQualityForHeights')(heights), 'best', 'no settings read yet');
});
