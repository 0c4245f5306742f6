#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/invoke_call.h"

namespace vd::shell {

// A responder that settles the page promise behind `reply`: the answer crosses to the main thread and reaches
// the page as {"ok": bool, "value": json} text, which the page interface unpacks. A dropped call is rejected
// with a text saying so.
[[nodiscard]] platform::Responder script_reply_responder(WebKitScriptMessageReply* reply, JSCValue* message);

// The reply text for one answer (the page interface parses it), in ASCII only.
[[nodiscard]] std::string reply_envelope(bool ok, std::string_view json_value);

}  // namespace vd::shell
