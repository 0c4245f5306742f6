/*
 * Builds the scripts that give a page its interface and installs them in a WebKit content manager.
 * A call becomes a numbered request, sent as a document event to a relay in an isolated world,
 * which posts it on the channel and sends the reply back as another document event; the number
 * finds the waiting promise. A reply starting with a tilde is only a header, whose pieces are then
 * requested in turn. Events come the other way, through a function that only the application's own
 * pages get.
 */
#include "shell/bridge_script.h"

#include <string>

namespace vd::shell {

namespace {

// The isolated world that holds the channel. Page scripts and frames run in the page's own world and never see it.
constexpr std::string_view kBridgeWorld = "vd-bridge";

// Runs in the isolated world of the top frame: passes each request the interface puts on the document to the
// channel and puts the reply back as "{id} {1 or 0} {reply text}". The document is the one thing both worlds
// share. The reply text goes on as it came: a long answer is not escaped into another JSON text and read back.
constexpr std::string_view kRelayScript = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vdBridge;
  if (!channel) return;
  document.addEventListener('vd-bridge-request', (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch (error) { return; }
    if (!Array.isArray(request) || typeof request[1] !== 'string') return;
    const id = request[0];
    const answer = (ok, reply) => document.dispatchEvent(
        new CustomEvent('vd-bridge-reply', { detail: `${Number(id)} ${ok ? 1 : 0} ${String(reply)}` }));
    channel.postMessage(request[1]).then((reply) => answer(true, reply), (error) => answer(false, error));
  });
})();
)JS";

// Everything the interface relies on is taken before any page script runs, so a page cannot bend it.
constexpr std::string_view kInterfaceScript = R"JS((() => {
  'use strict';
  if (window.__APP__) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const apply = Reflect.apply;
  const indexOf = String.prototype.indexOf;
  const lastIndexOf = String.prototype.lastIndexOf;
  const slice = String.prototype.slice;
  const join = Array.prototype.join;
  const toNumber = Number;
  const isView = ArrayBuffer.isView;
  const Request = CustomEvent;
  const fire = EventTarget.prototype.dispatchEvent.bind(document);
  const pending = new Map();
  let last = 0;
  EventTarget.prototype.addEventListener.call(document, 'vd-bridge-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const space = apply(indexOf, detail, [' ']);
    const id = toNumber(apply(slice, detail, [0, space]));
    const waiting = space > 0 && pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const reply = apply(slice, detail, [space + 3]);
    if (apply(slice, detail, [space + 1, space + 2]) === '1') waiting.resolve(reply); else waiting.reject(reply);
  });
  const post = (text) => new Promise((resolve, reject) => {
    last += 1;
    pending.set(last, { resolve, reject });
    fire(new Request('vd-bridge-request', { detail: stringify([last, text]) }));
  });

  // A long reply comes as "~{key} {count}": its pieces are fetched one after the other, so the page draws between
  // them. An answer that is a list is read as its pieces come, whole elements at a time (a cut that is not between
  // two elements leaves a text that does not parse); any other answer, or one that did not cut cleanly, is read
  // whole at the end.
  const LIST_ANSWER = '{"ok":true,"value":[';
  const BETWEEN_ELEMENTS = '},{"';
  const gather = async (header) => {
    const space = apply(indexOf, header, [' ']);
    const key = toNumber(apply(slice, header, [1, space]));
    const count = toNumber(apply(slice, header, [space + 1]));
    const pieces = [];
    const value = [];
    let rest = null;
    const take = (text) => {
      const part = parse('[' + text + ']');
      for (let k = 0; k < part.length; k += 1) value[value.length] = part[k];
    };
    for (let i = 0; i < count; i += 1) {
      const piece = await post(stringify({ kind: 'piece', key }));
      pieces[i] = piece;
      if (i === 0 && apply(slice, piece, [0, LIST_ANSWER.length]) === LIST_ANSWER) {
        rest = apply(slice, piece, [LIST_ANSWER.length]);
      } else if (rest !== null) {
        rest += piece;
      }
      const cut = rest === null ? -1 : apply(lastIndexOf, rest, [BETWEEN_ELEMENTS]);
      if (cut < 0) continue;
      try {
        take(apply(slice, rest, [0, cut + 1]));
        rest = apply(slice, rest, [cut + 2]);
      } catch (error) {
        rest = null;
      }
    }
    if (rest !== null && apply(slice, rest, [-2]) === ']}') {
      try {
        const last = apply(slice, rest, [0, -2]);
        if (last !== '') take(last);
        return { ok: true, value };
      } catch (error) {
        // Read whole below.
      }
    }
    return parse(apply(join, pieces, ['']));
  };

  const send = (request) => post(stringify(request))
    .then((reply) => (apply(slice, reply, [0, 1]) === '~' ? gather(reply) : parse(reply)))
    .then((answer) => {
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
)JS";

// Only pages of the application get events delivered.
constexpr std::string_view kEventDelivery = R"JS(
  fixed('__APP_DELIVER_EVENT__', deliver);
)JS";

// Last fragment of the interface script: it uses openUrl and closes the function that the first
// fragment opens. The search for the link starts at the clicked element and goes outwards, so a
// click on an icon inside a link counts too. The listener runs in the capture phase, before
// handlers on the elements inside the document. Only links with target _blank and an http, https,
// mailto or tel address are taken over; other clicks are left to the page.
constexpr std::string_view kClickRule = R"JS(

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

// The names event and payload must match the keys of the argument dictionary that Bridge::deliver
// builds. The typeof test makes the call do nothing in a page without the delivery function.
constexpr std::string_view kDeliverEvent =
    "if (typeof window.__APP_DELIVER_EVENT__ === 'function') window.__APP_DELIVER_EVENT__(event, payload);";

// Outside pages get the scripts in http and https documents only.
constexpr const gchar* kRemotePages[] = {"http://*/*", "https://*/*", nullptr};

// A null world puts the script in the page's own world. The remote_pages flag sets frames and
// addresses together, so a script for all frames is also held to http and https documents.
void add_script(WebKitUserContentManager* manager, const std::string& text, const char* world, bool remote_pages) {
  const auto frames = remote_pages ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  // Null means no limit by address: the script then runs in whatever document the top frame loads.
  const gchar* const* allowed = remote_pages ? kRemotePages : nullptr;
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             allowed, nullptr)
          : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds a reference of its own, so this one can go.
  webkit_user_script_unref(script);
}

// Call this before the view loads its page. The relay looks for the channel once, when it runs,
// and stops without listening if the channel is not there. Scripts of the same injection time run
// in the order they are added, so the order below is also the order in the page.
void install(WebKitUserContentManager* manager, bool remote_pages, std::span<const std::string> page_scripts) {
  const std::string world(kBridgeWorld);
  // Added first, so that it listens before the interface can send a request. A reply travels as
  // number, flag and text: in '12 1 {"ok":true,"value":5}' the first space is at index 2, so the
  // id is 12, the flag is read at index 3 and the text starts at index 5. That text parses to an
  // answer whose ok is true, and the call resolves to 5.
  add_script(manager, std::string(kRelayScript), world.c_str(), remote_pages);
  // The fragments are parts of one function and do not stand alone. The first opens it and defines
  // fixed, deliver and openUrl, the delivery fragment uses the first two, and the click rule uses
  // the third and closes the function, so it must come last.
  const std::string interface = remote_pages ? std::string(kInterfaceScript) + std::string(kClickRule)
                                             : std::string(kInterfaceScript) + std::string(kEventDelivery) +
                                                   std::string(kClickRule);
  // Long lists are read across piece borders. After the header "~5 2", the pieces
  // '{"ok":true,"value":[{"a":1},{"a":2' and '},{"a":3}]}' are fetched under key 5. The first
  // loses its fixed start, is cut after {"a":1} and leaves '{"a":2' over; joined with the second
  // it yields {"a":2}, and the closing step reads {"a":3}. If a cut does not parse, the pieces,
  // which are all kept, are joined and parsed whole.
  add_script(manager, interface, nullptr, remote_pages);
  for (const auto& page_script : page_scripts) {
    // These share the page's world with the interface and run after it, so they find
    // window.__APP__ in place, and what they change in built-in objects does not reach the
    // functions the interface has already saved.
    add_script(manager, page_script, nullptr, remote_pages);
  }
  const std::string channel(kBridgeChannel);
  // Registered for the isolated world only, so the handler object is there for the relay and
  // missing in the page's world. The variant with reply makes postMessage return a promise, which
  // the relay waits on.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), world.c_str());
}

}  // namespace

// Top frame only: a frame gets neither the relay nor the interface, and from another origin it cannot reach the
// top document.
void install_page_interface(WebKitUserContentManager* manager) { install(manager, false, {}); }

// Every frame: the media a page plays often sits in a frame of the player's own site.
void install_remote_page_interface(WebKitUserContentManager* manager, std::span<const std::string> page_scripts) {
  install(manager, true, page_scripts);
}

std::string_view deliver_event_function() { return kDeliverEvent; }

}  // namespace vd::shell
