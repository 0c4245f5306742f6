/*
 * Each way a call can end goes through answer(), which empties the sink before calling it, so the
 * destructor of an answered responder does nothing.
 */
#include "platform/invoke_call.h"

#include <utility>

namespace vd::platform {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

// A moved-from function's state is unspecified, so the source is set to null explicitly.
Responder::Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    answer({CallAnswer::Kind::Dropped, {}});
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() { answer({CallAnswer::Kind::Dropped, {}}); }

void Responder::resolve(std::string json) { answer({CallAnswer::Kind::Value, std::move(json)}); }

void Responder::reject(std::string json) { answer({CallAnswer::Kind::Error, std::move(json)}); }

void Responder::answer(CallAnswer answer) {
  if (auto sink = std::exchange(sink_, nullptr)) {
    sink(std::move(answer));
  }
}

}  // namespace vd::platform
