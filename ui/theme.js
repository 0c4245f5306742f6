// The stored theme before the first paint, so the page never flashes the other one.
(function () {
  var theme = 'light';
  try {
    if (window.localStorage.getItem('app-theme') === 'dark') theme = 'dark';
  } catch (e) {
    theme = 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
