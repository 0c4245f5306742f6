#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

// The JSON layer's own result type. It stays free of <expected> so that the layer also builds with compilers
// whose standard library lacks it (the fuzz build); vd::app turns an Error into AppError::json.
namespace vd::records::json {

struct Error {
  std::string message;
  // Line 0 means "no position": errors of the value reader and of the writers carry none.
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line {} column {}" when the error has a position.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool has_position() const { return line != 0; }
  bool operator==(const Error&) const = default;
};

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Outcome(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success or an error.
template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  [[nodiscard]] bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const Error& error() const& { return error_; }
  Error&& error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Outcome<void>;

}  // namespace vd::records::json
