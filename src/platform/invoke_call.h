#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vd::platform {

// How one page call ended, as the bridge turns it into the page's promise.
struct CallAnswer {
  enum class Kind {
    Value,    // resolves with `json`
    Error,    // rejects with `json` (a JSON string for every error the system makes)
    Dropped,  // the call object went away unanswered; the bridge rejects it with its own text
  };
  Kind kind;
  std::string json;
};

// Answers one call exactly once, from any thread. Later answers are ignored; a responder destroyed without
// an answer reports Dropped, so a page promise always settles.
class Responder {
 public:
  using Sink = std::move_only_function<void(CallAnswer)>;

  explicit Responder(Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json);
  void reject(std::string json);
  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  void answer(CallAnswer answer);

  Sink sink_;
};

// One command call of a page, as the shell hands it to the dispatcher.
struct InvokeCall {
  std::string command;
  // The argument object as JSON text; absent when the page sent raw bytes instead of an object.
  std::optional<std::string> args_json;
  std::string window;
  Responder responder;
};

}  // namespace vd::platform
