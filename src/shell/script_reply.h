#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/invoke_call.h"
#include "shell/reply_pieces.h"

namespace vd::shell {

// A responder that settles the page promise behind `reply`: the answer crosses to the main thread and reaches
// the page as {"ok": bool, "value": json} text, which the page interface unpacks; a long text is kept in
// `pieces` (while they last) and the page gets the header it fetches them by. A dropped call is rejected with a
// text saying so.
[[nodiscard]] platform::Responder script_reply_responder(WebKitScriptMessageReply* reply, JSCValue* message,
                                                         std::weak_ptr<ReplyPieces> pieces);

// Settles `reply` with `text`, which is ASCII only (so JSC takes the bytes as they are), as a string of `context`.
void return_ascii(WebKitScriptMessageReply* reply, JSCContext* context, std::string_view text);

// The reply text for one answer (the page interface parses it), in ASCII only.
[[nodiscard]] std::string reply_envelope(bool ok, std::string_view json_value);

}  // namespace vd::shell
