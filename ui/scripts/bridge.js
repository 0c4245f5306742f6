// The bridge to the application: finding it, waiting for it and calling its commands.
'use strict';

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
