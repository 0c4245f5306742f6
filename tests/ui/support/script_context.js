'use strict';
// Loads the page's scripts, unchanged and in index.html's order, into a Node vm context with just enough of a
// document for their start-up code to run, so their pure functions can be called directly.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const UI_DIR = path.resolve(__dirname, '..', '..', '..', 'ui');

// The script files index.html loads, in its order.
function pageScriptFiles() {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  return [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((match) => path.join(UI_DIR, match[1]));
}

function inertElement() {
  return {
    dataset: {},
    classList: { add() {}, remove() {}, toggle() {}, contains: () => false },
    addEventListener() {},
    setAttribute() {},
    getAttribute: () => null,
  };
}

function loadPageScripts() {
  const storage = new Map();
  const documentStub = {
    readyState: 'loading',
    body: inertElement(),
    documentElement: inertElement(),
    getElementById: () => null,
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener() {},
  };
  const context = {
    console: { log() {}, warn() {}, error() {} },
    document: documentStub,
    localStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
      setItem: (key, value) => storage.set(key, String(value)),
    },
    setTimeout: () => 0,
    clearTimeout() {},
    addEventListener() {},
    Element: function Element() {},
    Event: function Event(type) { this.type = type; },
  };
  context.window = context;
  vm.createContext(context);
  for (const file of pageScriptFiles()) {
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
  }
  // Top-level const and let bindings are not properties of the context; evaluate reads them by name.
  return {
    context,
    get: (expression) => vm.runInContext(expression, context),
  };
}

module.exports = { loadPageScripts };
