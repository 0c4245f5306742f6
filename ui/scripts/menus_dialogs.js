// Menus, dialogs and the update panel.
'use strict';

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

// The check's answer in a build without an update host is the application's own, shown in the page's language.
const UPDATE_UNAVAILABLE = 'Update checks are not available in this build';

function updateErrorText(text) {
  return text === UPDATE_UNAVAILABLE ? t('appUpdateUnavailable') : text;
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
    errorBox.textContent = update.error ? updateErrorText(update.error) : '';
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
