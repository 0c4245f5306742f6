/*
 * Reads and writes UTC times as RFC 3339 text. On reading, a cursor consumes the text from left to
 * right into plain fields, and the first step that fails ends the scan with a fault that becomes
 * the error message. The fields are then checked against the calendar, joined into seconds since
 * 1970 and shifted by the offset. Writing goes the other way, from seconds to a day number and a
 * time of day. A leap second passes through both as extra nanoseconds on second 59.
 */
#include "records/json/utc_time.h"

#include <fmt/format.h>

#include <optional>

#include "records/json/utf8.h"

namespace vd::records::json {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year and shifts no later
  // month. 2000-02-29 becomes year 1999 with day 365, and the result is day 11016.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are lowered by 399 first to round down: -1
  // gives era -1 and year 399 of that era.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0, 31, 61 and so
  // on.
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. On day 146096, the last of an
  // era, they leave 145999 and so year 399; without the last term it would be 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so the calendar year is
  // one higher.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kMinSeconds = days_from_civil(kMinYear, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = days_from_civil(kMaxYear, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;

bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; the scan has checked it before the call.
unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

enum class Fault { OutOfRange, Invalid, TooShort, TooLong };

Error to_error(Fault fault) {
  switch (fault) {
    case Fault::OutOfRange: return {"input is out of range"};
    case Fault::Invalid: return {"input contains invalid characters"};
    case Fault::TooShort: return {"premature end of input"};
    case Fault::TooLong: break;
  }
  return {"trailing input"};
}

// The text must not be empty. `length` is set even when the result is false, and is 0 for
// malformed UTF-8. Four-byte sequences decode to 0 here because no white space lies above U+FFFF.
bool is_unicode_space(std::string_view s, std::size_t& length) {
  length = utf8_sequence_length(s);
  if (length == 0) return false;
  auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::uint32_t cp = length == 1   ? b(0)
                     : length == 2 ? ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu)
                     : length == 3 ? ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu)
                                   : 0;
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// A cursor over the date-time text, with the steps of the lenient RFC 3339 grammar.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  [[nodiscard]] std::string_view rest() const { return s_; }

  void trim_start(bool colons = false) {
    std::size_t length = 0;
    while (!s_.empty() && ((colons && s_[0] == ':') || is_unicode_space(s_, length))) {
      s_.remove_prefix(colons && s_[0] == ':' ? 1 : length);
    }
  }

  // Between min and max digits; a value beyond 64 bits is out of range.
  std::optional<Fault> number(std::size_t min, std::size_t max, std::int64_t& value) {
    if (s_.size() < min) return Fault::TooShort;
    value = 0;
    std::size_t i = 0;
    for (; i < s_.size() && i < max; ++i) {
      char c = s_[i];
      if (c < '0' || c > '9') {
        if (i < min) return Fault::Invalid;
        break;
      }
      // Tested before multiplying, so the signed value cannot overflow.
      if (value > (INT64_MAX - (c - '0')) / 10) return Fault::OutOfRange;
      value = value * 10 + (c - '0');
    }
    s_.remove_prefix(i);
    return std::nullopt;
  }

  // A numeric field: optional blanks, then its digits, then a range check.
  std::optional<Fault> field(std::int64_t low, std::int64_t high, std::int64_t& value) {
    // number() takes one or two digits, so "3" passes as well as "03"; a third digit stays in the
    // text and fails the next step.
    trim_start();
    if (auto fault = number(1, 2, value)) return fault;
    if (value < low || value > high) return Fault::OutOfRange;
    return std::nullopt;
  }

  std::optional<Fault> year(std::int64_t& value) {
    trim_start();
    // Only a signed year may have more than four digits. In "12025-01-01" the "5" is left over and
    // the following literal('-') rejects it.
    if (!s_.empty() && (s_[0] == '-' || s_[0] == '+')) {
      bool negative = s_[0] == '-';
      s_.remove_prefix(1);
      if (auto fault = number(1, SIZE_MAX, value)) return fault;
      if (negative) value = -value;
    } else if (auto fault = number(1, 4, value)) {
      return fault;
    }
    if (value < INT32_MIN || value > INT32_MAX) return Fault::OutOfRange;
    return std::nullopt;
  }

  std::optional<Fault> literal(char c) {
    trim_start();
    if (s_.empty()) return Fault::TooShort;
    if (s_[0] != c) return Fault::Invalid;
    s_.remove_prefix(1);
    return std::nullopt;
  }

  std::optional<Fault> fraction(std::uint32_t& nanos) {
    nanos = 0;
    // No blanks are skipped before the point, and a point needs at least one digit after it.
    if (s_.empty() || s_[0] != '.') return std::nullopt;
    s_.remove_prefix(1);
    std::size_t before = s_.size();
    std::int64_t value = 0;
    if (auto fault = number(1, 9, value)) return fault;
    // Scales to nanoseconds by the digits read: ".25" gives 25, times ten seven times,
    // 250,000,000. Digits after the ninth are dropped without rounding.
    for (std::size_t digits = before - s_.size(); digits < 9; ++digits) value *= 10;
    nanos = static_cast<std::uint32_t>(value);
    while (!s_.empty() && s_[0] >= '0' && s_[0] <= '9') s_.remove_prefix(1);
    return std::nullopt;
  }

  // "Z", "z", "UTC" in any case, or a sign, two digits of hours, colons or blanks, two digits of minutes.
  std::optional<Fault> offset(std::int64_t& seconds) {
    trim_start();
    seconds = 0;
    if (s_.size() >= 3 && (s_[0] | 0x20) == 'u' && (s_[1] | 0x20) == 't' && (s_[2] | 0x20) == 'c') {
      s_.remove_prefix(3);
      return std::nullopt;
    }
    if (!s_.empty() && (s_[0] == 'Z' || s_[0] == 'z')) {
      s_.remove_prefix(1);
      return std::nullopt;
    }
    bool negative = false;
    if (s_.empty()) return Fault::TooShort;
    if (s_[0] == '+' || s_[0] == '-') {
      negative = s_[0] == '-';
      s_.remove_prefix(1);
    } else if (s_.starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
      negative = true;
      s_.remove_prefix(3);
    } else {
      return Fault::Invalid;
    }
    auto digit = [this](std::size_t i) { return s_[i] >= '0' && s_[i] <= '9'; };
    if (s_.size() < 2) return Fault::TooShort;
    if (!digit(0) || !digit(1)) return Fault::Invalid;
    std::int64_t hours = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    trim_start(true);
    if (s_.size() < 2) return Fault::TooShort;
    if (!digit(0) || !digit(1)) return Fault::Invalid;
    // Minutes end at 59 here, while hours up to 99 pass and are left to the check in
    // parse_rfc3339().
    if (s_[0] > '5') return Fault::OutOfRange;
    std::int64_t minutes = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    seconds = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
    return std::nullopt;
  }

 private:
  std::string_view s_;
};

// Values as written, in local time: `second` may be 60, and `offset` is in seconds, positive east
// of UTC.
struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  std::uint32_t nanos = 0;
};

std::optional<Fault> scan(std::string_view text, Fields& f) {
  Scanner s(text);
  if (auto fault = s.year(f.year)) return fault;
  if (auto fault = s.literal('-')) return fault;
  if (auto fault = s.field(1, 12, f.month)) return fault;
  if (auto fault = s.literal('-')) return fault;
  if (auto fault = s.field(1, 31, f.day)) return fault;
  // The separator is taken as it stands: no blanks are skipped before it.
  std::string_view rest = s.rest();
  if (rest.empty()) return Fault::TooShort;
  if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return Fault::Invalid;
  s = Scanner(rest.substr(1));
  if (auto fault = s.field(0, 23, f.hour)) return fault;
  if (auto fault = s.literal(':')) return fault;
  if (auto fault = s.field(0, 59, f.minute)) return fault;
  if (auto fault = s.literal(':')) return fault;
  if (auto fault = s.field(0, 60, f.second)) return fault;
  if (auto fault = s.fraction(f.nanos)) return fault;
  if (auto fault = s.offset(f.offset)) return fault;
  s.trim_start();
  if (!s.rest().empty()) return Fault::TooLong;
  return std::nullopt;
}

// `value` in exactly `width` decimal digits, leading zeros included (it is known to fit).
void append_digits(std::string& out, std::uint64_t value, int width) {
  const std::size_t end = out.size() + static_cast<std::size_t>(width);
  out.resize(end);
  // Fills from the right: 7 in width 2 gives "07". The comparison uses `at` before the decrement,
  // so the last pass writes the first new character.
  for (std::size_t at = end; at-- > end - static_cast<std::size_t>(width); value /= 10) {
    out[at] = static_cast<char>('0' + value % 10);
  }
}

}  // namespace

UtcTime UtcTime::from_sys(std::chrono::system_clock::time_point time) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounding down keeps the nanoseconds from being negative before 1970: -0.25 s becomes second -1
  // with 750,000,000.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return {seconds.count(), static_cast<std::uint32_t>((since_epoch - seconds).count())};
}

UtcTime UtcTime::now() { return from_sys(std::chrono::system_clock::now()); }

void append_rfc3339(std::string& out, UtcTime time) {
  // Rounds down for times before 1970 so that `in_day` stays within 0 to 86399: second -1 is day
  // -1, 23:59:59.
  std::int64_t days = time.seconds >= 0 ? time.seconds / kSecondsPerDay : (time.seconds + 1) / kSecondsPerDay - 1;
  std::int64_t in_day = time.seconds - days * kSecondsPerDay;
  Civil date = civil_from_days(days);
  bool leap = time.nanoseconds >= kNanosPerSecond;
  std::uint32_t fraction = leap ? time.nanoseconds - kNanosPerSecond : time.nanoseconds;
  // Written digit by digit: a long task list holds two times per task.
  if (date.year >= 0 && date.year <= 9999) {
    append_digits(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    // Other years get a sign and at least four digits, such as "-0044" or "+12025".
    fmt::format_to(std::back_inserter(out), "{:+05}", date.year);
  }
  out += '-';
  append_digits(out, date.month, 2);
  out += '-';
  append_digits(out, date.day, 2);
  out += 'T';
  append_digits(out, static_cast<std::uint64_t>(in_day / 3600), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(in_day / 60 % 60), 2);
  out += ':';
  append_digits(out, static_cast<std::uint64_t>(in_day % 60 + (leap ? 1 : 0)), 2);
  if (fraction == 0) {
  } else if (fraction % 1'000'000 == 0) {
    out += '.';
    append_digits(out, fraction / 1'000'000, 3);
  } else if (fraction % 1'000 == 0) {
    out += '.';
    append_digits(out, fraction / 1'000, 6);
  } else {
    out += '.';
    append_digits(out, fraction, 9);
  }
  out += 'Z';
}

std::string format_rfc3339(UtcTime time) {
  std::string out;
  append_rfc3339(out, time);
  return out;
}

Outcome<UtcTime> parse_rfc3339(std::string_view text) {
  Fields f;
  if (auto fault = scan(text, f)) return to_error(*fault);
  // scan() limits the day to 31 and cannot tell short months, so 2025-02-29 is refused only here.
  if (f.year < kMinYear || f.year > kMaxYear ||
      f.day > static_cast<std::int64_t>(days_in_month(f.year, static_cast<unsigned>(f.month)))) {
    return to_error(Fault::OutOfRange);
  }
  if (f.offset <= -kSecondsPerDay || f.offset >= kSecondsPerDay) return to_error(Fault::OutOfRange);
  // 23:59:60.5 becomes second 59 with 1,500,000,000 nanoseconds, the form append_rfc3339() turns
  // back into second 60.
  bool leap = f.second == 60;
  std::int64_t local = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                           kSecondsPerDay +
                       f.hour * 3600 + f.minute * 60 + (leap ? 59 : f.second);
  std::int64_t utc = local - f.offset;
  // The offset can move a time in the first or last year past the range, so the limits are checked
  // again in UTC.
  if (utc < kMinSeconds || utc > kMaxSeconds) return to_error(Fault::OutOfRange);
  return UtcTime{utc, f.nanos + (leap ? kNanosPerSecond : 0)};
}

}  // namespace vd::records::json
