#include "shell/bridge_script.h"

namespace vd::shell {

namespace {

// Everything the interface relies on is taken before any page script runs, so a page cannot bend it.
constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__APP__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vdBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;

  const send = (request) => post(stringify(request)).then((reply) => {
    const answer = parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  });

  const invoke = (cmd, args) => {
    if (args instanceof ArrayBuffer || isView(args)) {
      return send({ kind: 'invoke', cmd: String(cmd), bytes: true });
    }
    let text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return send({ kind: 'invoke', cmd: String(cmd), args: text === undefined ? '{}' : text });
  };

  const listeners = new Map();
  const listen = (event, handler) => send({ kind: 'listen', event: String(event) }).then(() => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (message) => handler(message);
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  });
  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    const value = parse(payload);
    for (const handler of [...set]) {
      try { handler({ event, payload: value }); } catch (error) { console.error(error); }
    }
  };
  const emit = (event, payload) => {
    const text = stringify(payload === undefined ? null : payload);
    return send({ kind: 'emit', event: String(event), payload: text === undefined ? 'null' : text })
      .then(() => undefined);
  };
  const open = (options) => send({ kind: 'dialog', options: options || {} });
  const openUrl = (url) => send({ kind: 'open', url: String(url) }).then(() => undefined);

  const freeze = Object.freeze;
  const fixed = (name, value) => Object.defineProperty(window, name, { value, writable: false, configurable: false });
  fixed('__APP__', freeze({
    core: freeze({ invoke }),
    event: freeze({ listen, emit }),
    dialog: freeze({ open }),
    opener: freeze({ openUrl }),
  }));
  fixed('__APP_INTERNALS__', freeze({ invoke }));
  fixed('__APP_DELIVER_EVENT__', deliver);

  const external = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener('click', (event) => {
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest('a');
    if (!link || link.target !== '_blank' || !external.test(link.href)) return;
    event.preventDefault();
    openUrl(link.href).catch(() => {});
  }, true);
})();
)JS";

constexpr std::string_view kDeliverEvent =
    "if (typeof window.__APP_DELIVER_EVENT__ === 'function') window.__APP_DELIVER_EVENT__(event, payload);";

}  // namespace

std::string_view bridge_script() { return kBridgeScript; }

std::string_view deliver_event_function() { return kDeliverEvent; }

}  // namespace vd::shell
