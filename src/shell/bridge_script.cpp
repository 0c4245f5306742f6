#include "shell/bridge_script.h"

#include <string>

namespace vd::shell {

namespace {

// The isolated world that holds the channel. Page scripts and frames run in the page's own world and never see it.
constexpr std::string_view kBridgeWorld = "vd-bridge";

// Runs in the isolated world of the top frame: passes each request the interface puts on the document to the
// channel and puts the reply back. The document is the one thing both worlds share.
constexpr std::string_view kRelayScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vdBridge;
  if (!channel) return;
  document.addEventListener('vd-bridge-request', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    if (!Array.isArray(request) || typeof request[1] !== 'string') return;
    const id = request[0];
    const answer = (reply) => document.dispatchEvent(new CustomEvent('vd-bridge-reply', { detail: JSON.stringify(reply) }));
    channel.postMessage(request[1]).then((reply) => answer([id, true, reply]), (error) => answer([id, false, String(error)]));
  });
})();
)JS";

// Everything the interface relies on is taken before any page script runs, so a page cannot bend it.
constexpr std::string_view kInterfaceScript = R"JS((() => {
  'use strict';
  if (window.__APP__) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const Request = CustomEvent;
  const fire = EventTarget.prototype.dispatchEvent.bind(document);
  const pending = new Map();
  let last = 0;
  EventTarget.prototype.addEventListener.call(document, 'vd-bridge-reply', (event) => {
    let reply;
    try { reply = parse(event.detail); } catch (error) { return; }
    const waiting = Array.isArray(reply) && pending.get(reply[0]);
    if (!waiting) return;
    pending.delete(reply[0]);
    if (reply[1]) waiting.resolve(reply[2]); else waiting.reject(reply[2]);
  });
  const post = (text) => new Promise((resolve, reject) => {
    last += 1;
    pending.set(last, { resolve, reject });
    fire(new Request('vd-bridge-request', { detail: stringify([last, text]) }));
  });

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

void install_page_interface(WebKitUserContentManager* manager) {
  const std::string world(kBridgeWorld);
  const std::string relay(kRelayScript);
  const std::string interface(kInterfaceScript);
  // Top frame only: a frame gets neither the relay nor the interface, and from another origin it cannot reach
  // the top document.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr),
      webkit_user_script_new(interface.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  const std::string channel(kBridgeChannel);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), world.c_str());
}

std::string_view deliver_event_function() { return kDeliverEvent; }

}  // namespace vd::shell
