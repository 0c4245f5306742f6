#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vector>

#include "records/json/error.h"

namespace vd::records::json {

enum class Layout { Pretty, Compact };

// Appends `text` as a JSON string (with its quotes). Only the double quote, the backslash and characters below
// U+0020 are escaped; the slash, U+007F and everything above are written as they are. Byte sequences that are
// not UTF-8 are written as U+FFFD, so every written document reads back.
void append_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string quoted(std::string_view text);
// The texts as a bracketed, comma-separated list of quoted texts ("[\"-y\", \"-i\"]"), as log lines show lists.
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& texts);

// Appends the JSON text `json` with every character outside ASCII written as a \u escape (a surrogate pair above
// U+FFFF): the same value, in ASCII only. Valid JSON holds such characters only inside strings; bytes that are
// not UTF-8 become U+FFFD.
void append_ascii_only(std::string& out, std::string_view json);

// Appends the shortest text that reads back as `value`: "0.0", "100.0", "0.0001", "1e+16", "1.5e-6";
// NaN and the infinities as "null".
void append_float(std::string& out, double value);
[[nodiscard]] std::string format_float(double value);

// Builds one JSON document in memory, pretty (two-blank indentation, LF, no final line break) or compact.
// Values written inside an array become its elements; inside an object each value follows a key().
// The first fail() is kept and returned by finish(); whatever was written after it is dropped.
class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void floating(double value);
  void string(std::string_view text);

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void fail(Error error);
  [[nodiscard]] bool failed() const { return error_.has_value(); }

  [[nodiscard]] Outcome<std::string> finish() &&;

 private:
  struct Frame {
    bool is_array;
    bool empty = true;
  };

  void before_value();
  void new_line();

  Layout layout_;
  std::string out_;
  std::vector<Frame> frames_;
  std::optional<Error> error_;
};

}  // namespace vd::records::json
