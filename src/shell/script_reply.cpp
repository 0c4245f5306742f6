#include "shell/script_reply.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "records/json/writer.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace vd::shell {

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// Both handles belong to the main thread: they are taken there and released there.
struct PendingReply {
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
  GObjectPtr<JSCContext> context;
  std::weak_ptr<ReplyPieces> pieces;
};

void send(PendingReply& pending, const platform::CallAnswer& answer) {
  std::string text;
  switch (answer.kind) {
    case platform::CallAnswer::Kind::Value:
      text = reply_envelope(true, answer.json);
      break;
    case platform::CallAnswer::Kind::Error:
      text = reply_envelope(false, answer.json);
      break;
    case platform::CallAnswer::Kind::Dropped:
      text = reply_envelope(false, nlohmann::json("The call was dropped before it was answered").dump());
      break;
  }
  if (ReplyPieces::long_reply(text)) {
    if (const auto pieces = pending.pieces.lock()) {
      text = pieces->keep(std::move(text));
    }
  }
  return_ascii(pending.reply.get(), pending.context.get(), text);
}

}  // namespace

void return_ascii(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view text) {
  // Given bytes in ASCII only, JSC copies the text as it is; a single other character would have the whole text
  // decoded to UTF-16, which for a long answer costs more than the rest of its way to the page.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value.get());
}

std::string reply_envelope(bool ok, std::string_view json_value) {
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
  text.reserve(text.size() + json_value.size() + 1);
  records::json::append_ascii_only(text, json_value.empty() ? std::string_view("null") : json_value);
  text += '}';
  return text;
}

platform::Responder script_reply_responder(WebKitScriptMessageReply* reply, JSCValue* message,
                                           std::weak_ptr<ReplyPieces> pieces) {
  auto pending = std::make_shared<PendingReply>();
  pending->pieces = std::move(pieces);
  pending->reply.reset(webkit_script_message_reply_ref(reply));
  pending->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  return platform::Responder([pending = std::move(pending)](platform::CallAnswer answer) mutable {
    run_on_main([pending = std::move(pending), answer = std::move(answer)] { send(*pending, answer); });
  });
}

}  // namespace vd::shell
