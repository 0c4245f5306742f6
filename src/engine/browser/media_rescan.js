(function () {
  if (typeof window.__morlintScanVideos === 'function') window.__morlintScanVideos();
})();
