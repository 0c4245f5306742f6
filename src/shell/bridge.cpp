/*
 * Routes page messages to native code and native events to pages. A message is parsed in handle,
 * sorted by its kind, checked against the access list and answered through its responder. Events
 * go the other way: emit queues them in the outbox, one wake-up on the main thread drains it, and
 * deliver calls into each subscribed window. The outbox is shared with the pending wake-ups, so
 * one that runs after the bridge is gone finds a null pointer and does nothing.
 */
#include "shell/bridge.h"

#include <cassert>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/bridge_script.h"
#include "shell/file_dialog.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/opener.h"

namespace vd::shell {

namespace {

// A missing key and a value that is not a string both read as empty text, so a badly formed
// request does not throw and goes on to the ordinary checks.
std::string field(const nlohmann::json& request, const char* key) {
  const auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// GVariant strings must be valid UTF-8. Valid text comes back unchanged; otherwise the bytes that
// cannot be read are replaced by the Unicode replacement character.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = fixed;
  g_free(fixed);
  return result;
}

// What a refused service call answers; the page sees the service by the name it called it under.
std::string refused(std::string_view service) {
  return json_text(fmt::format("Command {} not allowed by ACL", service));
}

}  // namespace

std::string json_text(std::string_view text) {
  // With the replace handler, invalid UTF-8 becomes replacement characters; the default handler
  // would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Bridge::Bridge(AccessList access, WindowVisitor windows)
    : access_(std::move(access)), windows_(std::move(windows)), outbox_(std::make_shared<Outbox>()) {
  outbox_->bridge = this;
}

// A wake-up still waiting in the main loop holds the outbox and tests this pointer; events left in
// the queue are then dropped.
Bridge::~Bridge() { outbox_->bridge = nullptr; }

void Bridge::listen(std::string event, Listener listener) {
  assert(on_main_thread());
  listeners_.emplace(std::move(event), std::move(listener));
}

void Bridge::handle(ShellWindow& window, const std::string& message, platform::Responder responder) {
  assert(on_main_thread());
  // With exceptions off, text that does not parse gives a discarded value, which is not an object,
  // so it is refused together with valid JSON of another type.
  const auto request = nlohmann::json::parse(message, nullptr, false);
  if (!request.is_object()) {
    responder.reject(json_text("Malformed bridge message"));
    return;
  }
  const std::string kind = field(request, "kind");
  if (kind == "invoke") {
    invoke(window, request, std::move(responder));
  } else if (kind == "emit") {
    page_emit(window, request, std::move(responder));
  } else {
    services(window, kind, request, std::move(responder));
  }
}

void Bridge::invoke(ShellWindow& window, const nlohmann::json& request, platform::Responder responder) {
  const std::string command = field(request, "cmd");
  // The label and address come from the window and not from the message, so a page has no say in
  // whose rights are checked.
  switch (access_.command(window.label(), window.page_uri(), command)) {
    case Verdict::NotFound:
      responder.reject(json_text(fmt::format("Command {} not found", command)));
      return;
    case Verdict::NotAllowed:
      responder.reject(json_text(fmt::format("Command {} not allowed by ACL", command)));
      return;
    case Verdict::Allowed:
      break;
  }
  platform::InvokeCall call{command, std::nullopt, window.label(), std::move(responder)};
  // The script sends "bytes" in place of "args" when the page passes a binary buffer; args_json is
  // then not set from the request.
  if (!request.contains("bytes")) {
    call.args_json = field(request, "args");
  }
  // On false the call is untouched, so its responder can still answer here. On true the dispatcher
  // has taken it over, and it must not be used again.
  if (!dispatcher_ || !dispatcher_(call)) {
    call.responder.reject(json_text(fmt::format("Command {} not found", command)));
  }
}

void Bridge::page_emit(ShellWindow& window, const nlohmann::json& request, platform::Responder responder) {
  const std::string event = field(request, "event");
  if (!access_.may_emit(window.label(), window.page_uri(), event)) {
    responder.reject(refused("event.emit"));
    return;
  }
  std::string payload = field(request, "payload");
  if (payload.empty()) {
    payload = "null";
  }
  // The page is answered before the listeners run, so its promise does not depend on them.
  responder.resolve("null");
  const auto [first, last] = listeners_.equal_range(event);
  // Application listeners run here at once, in the order they were added; pages get the event
  // later through the queue, the sender too if it listens.
  for (auto it = first; it != last; ++it) {
    it->second(payload);
  }
  emit(event, std::move(payload));
}

void Bridge::services(ShellWindow& window, const std::string& kind, const nlohmann::json& request,
                      platform::Responder responder) {
  // Asked once but tested in each branch, so an unknown kind is answered as not found and not as
  // refused.
  const bool allowed = access_.may_use_services(window.label(), window.page_uri());
  if (kind == "listen") {
    if (!allowed) {
      responder.reject(refused("event.listen"));
      return;
    }
    // Subscribed before the answer goes out, so events queued after the page's promise resolves
    // are not missed. The deliver method tests this subscription.
    window.subscribe(field(request, "event"));
    responder.resolve("null");
  } else if (kind == "dialog") {
    if (!allowed) {
      responder.reject(refused("dialog.open"));
      return;
    }
    const auto options = request.find("options");
    open_file_dialog(window.gtk_window(), options != request.end() ? *options : nlohmann::json::object(),
                     std::move(responder));
  } else if (kind == "open") {
    if (!allowed) {
      responder.reject(refused("opener.openUrl"));
      return;
    }
    const std::string failure = open_externally(field(request, "url"));
    if (failure.empty()) {
      responder.resolve("null");
    } else {
      responder.reject(json_text(failure));
    }
  } else {
    responder.reject(json_text(fmt::format("Command {} not found", kind)));
  }
}

void Bridge::emit(std::string event, std::string payload_json) {
  {
    std::lock_guard lock(outbox_->mutex);
    outbox_->events.emplace_back(std::move(event), std::move(payload_json));
    // Only the first event of a batch wakes the main loop. Of three emits before the loop turns,
    // the first sets the flag, the other two only append, and one wake-up delivers all three in
    // order.
    if (outbox_->scheduled) {
      return;
    }
    outbox_->scheduled = true;
  }
  // The wake-up only schedules the delivery; it runs on the main thread.
  run_on_main([outbox = outbox_] {
    if (outbox->bridge != nullptr) {
      outbox->bridge->deliver_queued();
    }
  });
}

void Bridge::deliver_queued() {
  assert(on_main_thread());
  std::vector<std::pair<std::string, std::string>> events;
  {
    std::lock_guard lock(outbox_->mutex);
    // The queue is emptied and the flag cleared under one lock, so an event added later schedules
    // its own wake-up. Delivery runs without the lock, so emit can be called meanwhile.
    events.swap(outbox_->events);
    outbox_->scheduled = false;
  }
  for (const auto& [event, payload] : events) {
    deliver(event, payload);
  }
}

void Bridge::deliver(const std::string& event, const std::string& payload_json) {
  const std::string body(deliver_event_function());
  windows_([&](ShellWindow& window) {
    if (!window.subscribed(event) || window.web_view() == nullptr) {
      return;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(valid_utf8(event).c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(valid_utf8(payload_json).c_str()));
    // The call leaves a floating argument floating, so it is sunk here and dropped after the call.
    const VariantPtr sunk(g_variant_ref_sink(g_variant_builder_end(&arguments)));
    // The null world name means the page's own world, where the interface script defines the
    // delivery function. No callback is given, so the result of the call is ignored.
    webkit_web_view_call_async_javascript_function(window.web_view(), body.c_str(), -1, sunk.get(), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace vd::shell
