(function () {
  'use strict';
  if (window.__morlintHooked) return;
  window.__morlintHooked = true;

  var MEDIA = /\.(m3u8|mpd|mp4|m4v|webm)(\?|$)|mpegurl|dash\+xml|application\/vnd\.apple\.mpegurl|mime=video|format=mp4/i;
  var SKIP = /\.(ts|m4s|key|html|htm|shtml|xhtml|asp|aspx|php|jsp|cgi|do|action|js|mjs|css|json|xml|txt|map|wasm|png|jpe?g|gif|webp|svg|ico|bmp|avif|woff2?|ttf|eot|otf|vtt|srt|ass|ssa)(\?|$)/i;
  // The page itself counts only when its own address names a manifest or a media file.
  var MEDIA_FILE = /\.(m3u8|mpd|mp4|m4v|webm)(\?|$)/i;
  var VIDEO_EVENTS = ['loadedmetadata', 'loadeddata', 'canplay', 'play', 'progress', 'emptied'];
  var seen = new Set();

  function normalizeUrl(url) {
    if (!url || typeof url !== 'string') return '';
    try {
      return new URL(url, location.href).href;
    } catch (e) {
      return '';
    }
  }

  function queuePending(absUrl) {
    if (!Array.isArray(window.__morlintPending)) window.__morlintPending = [];
    if (window.__morlintPending.indexOf(absUrl) < 0) window.__morlintPending.push(absUrl);
  }

  // True when a bridge took the report.
  function send(absUrl, payload) {
    var api = window.__APP__;
    try {
      if (api && api.core && typeof api.core.invoke === 'function') {
        var answer = api.core.invoke('report_captured_url', payload);
        if (answer && typeof answer.then === 'function') {
          answer.then(null, function () { seen.delete(absUrl); });
        }
        return true;
      }
      if (api && api.event && typeof api.event.emit === 'function') {
        var emitted = api.event.emit('media-captured', payload);
        if (emitted && typeof emitted.then === 'function') emitted.then(null, function () {});
        return true;
      }
    } catch (e) {
      return false;
    }
    return false;
  }

  function sendCapture(absUrl) {
    if (!absUrl || seen.has(absUrl)) return;
    if (/^(data|blob|javascript):/i.test(absUrl)) return;
    if (!/^https?:\/\//i.test(absUrl)) return;
    if (SKIP.test(absUrl)) return;
    if (!MEDIA.test(absUrl)) return;
    if (absUrl === location.href && !MEDIA_FILE.test(absUrl)) return;
    seen.add(absUrl);
    if (!send(absUrl, { url: absUrl, pageUrl: location.href })) {
      seen.delete(absUrl);
      queuePending(absUrl);
    }
  }

  function emit(url) {
    try {
      var absUrl = normalizeUrl(url);
      if (absUrl) sendCapture(absUrl);
    } catch (e) {
      // A report must never disturb the page.
    }
  }

  function flushPending() {
    var pending = window.__morlintPending;
    if (!pending || !pending.length) return;
    window.__morlintPending = [];
    for (var i = 0; i < pending.length; i++) emit(pending[i]);
  }

  function scanVideoSources() {
    var videos = document.querySelectorAll('video');
    for (var i = 0; i < videos.length; i++) {
      var video = videos[i];
      if (video.currentSrc) emit(video.currentSrc);
      if (video.src) emit(video.src);
      var sources = video.querySelectorAll('source');
      for (var j = 0; j < sources.length; j++) {
        if (sources[j].src) emit(sources[j].src);
        var attribute = sources[j].getAttribute('src');
        if (attribute) emit(attribute);
      }
    }
    var audio = document.querySelectorAll('audio source, audio[src]');
    for (var k = 0; k < audio.length; k++) {
      var node = audio[k];
      if (node.src) emit(node.src);
      if (node.getAttribute) {
        var audioAttribute = node.getAttribute('src');
        if (audioAttribute) emit(audioAttribute);
      }
    }
  }

  function hookVideo(video) {
    if (!video || video.__morlintVideoHooked) return;
    video.__morlintVideoHooked = true;
    scanVideoSources();
    for (var i = 0; i < VIDEO_EVENTS.length; i++) video.addEventListener(VIDEO_EVENTS[i], scanVideoSources);
  }

  function scanVideos() {
    var videos = document.querySelectorAll('video');
    for (var i = 0; i < videos.length; i++) hookVideo(videos[i]);
    scanVideoSources();
  }
  window.__morlintScanVideos = scanVideos;

  function hookFetch() {
    var original = window.fetch;
    if (!original || original.__morlintHooked) return;
    var wrapped = function (input) {
      emit(typeof input === 'string' ? input : input && input.url);
      return original.apply(this, arguments);
    };
    wrapped.__morlintHooked = true;
    window.fetch = wrapped;
  }

  function hookXhr() {
    var proto = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    var original = proto && proto.open;
    if (!original || original.__morlintHooked) return;
    var wrapped = function (method, url) {
      emit(url);
      return original.apply(this, arguments);
    };
    wrapped.__morlintHooked = true;
    proto.open = wrapped;
  }

  function observeResources() {
    if (window.__morlintPerfObserver) return;
    try {
      var observer = new PerformanceObserver(function (list) {
        var entries = list.getEntries();
        for (var i = 0; i < entries.length; i++) if (entries[i].name) emit(entries[i].name);
      });
      observer.observe({ type: 'resource', buffered: true });
      observer.observe({ type: 'resource' });
      window.__morlintPerfObserver = observer;
    } catch (e) {
      // Without resource timing this source is simply missing.
    }
  }

  function observeMutations() {
    if (window.__morlintMutationObserver || !document.documentElement) return;
    var observer = new MutationObserver(function () { scanVideos(); });
    observer.observe(document.documentElement, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['src'],
    });
    window.__morlintMutationObserver = observer;
  }

  function installHooks() {
    hookFetch();
    hookXhr();
    observeResources();
    scanVideos();
    observeMutations();
    document.addEventListener('click', function () {
      setTimeout(scanVideos, 300);
      setTimeout(scanVideos, 1200);
    }, true);
    flushPending();
  }

  function boot() {
    installHooks();
    var ticks = 0;
    var timer = setInterval(function () {
      flushPending();
      scanVideos();
      ticks += 1;
      if (ticks >= 120) clearInterval(timer);
    }, 1000);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', boot);
  } else {
    boot();
  }
  window.addEventListener('load', boot);
})();
