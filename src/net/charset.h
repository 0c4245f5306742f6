#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vd::net {

// The encoding a web page declares, by the names browsers use for it. Decoding follows what browsers do with
// the same label: "latin1" and "ascii" are windows-1252, "gb2312" and "gbk" are gb18030.
enum class Encoding {
  Utf8,
  Utf16Le,
  Utf16Be,
  Ibm866,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_8I,
  Iso8859_10,
  Iso8859_13,
  Iso8859_14,
  Iso8859_15,
  Iso8859_16,
  Koi8R,
  Koi8U,
  Macintosh,
  Windows874,
  Windows1250,
  Windows1251,
  Windows1252,
  Windows1253,
  Windows1254,
  Windows1255,
  Windows1256,
  Windows1257,
  Windows1258,
  XMacCyrillic,
  Gbk,
  Gb18030,
  Big5,
  EucJp,
  Iso2022Jp,
  ShiftJis,
  EucKr,
  Replacement,
  XUserDefined,
};

// The encoding of a label such as "Shift_JIS" or " latin1 " (surrounding ASCII white space and letter case do
// not matter); none for a label that no browser knows.
[[nodiscard]] std::optional<Encoding> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type header value, unquoted; none when there is none.
[[nodiscard]] std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `bytes` into UTF-8. A byte-order mark at the start decides the encoding (and is dropped); otherwise
// `fallback` does. Malformed sequences become U+FFFD; this never fails.
[[nodiscard]] std::string decode_to_utf8(std::string_view bytes, Encoding fallback);

// Decodes a response body the way a browser would: BOM first, then the Content-Type's charset, else UTF-8.
[[nodiscard]] std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace vd::net
