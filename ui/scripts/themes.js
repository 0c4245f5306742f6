// Themes: the light and dark look and where the choice is kept.
'use strict';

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
