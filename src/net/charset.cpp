/*
 * Turns bytes in a declared or detected encoding into UTF-8. A body's Content-Type yields a
 * charset label, the label table turns that into an encoding, and a byte-order mark in the bytes
 * overrides the result. The encoding then picks one of three ways: a fixed answer for Replacement,
 * a small table decoder for two single-byte encodings, or an ICU converter for the others. Both
 * decoders collect UTF-16 units first and share the last step to UTF-8. The tables are constant
 * and each ICU decode opens its own converter, so calls share no mutable state.
 */
#include "net/charset.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include "platform/ascii.h"

namespace vd::net {

namespace {

// One row of the label table. Lookup lowers the label it is given but not `name`, so a row with a
// capital letter could not be found.
struct Label {
  std::string_view name;
  Encoding encoding;
};

using enum Encoding;

// Every label of the web's encoding registry, lower case.
constexpr std::array kLabels = std::to_array<Label>({
    {"unicode-1-1-utf-8", Utf8}, {"unicode11utf8", Utf8}, {"unicode20utf8", Utf8}, {"utf-8", Utf8},
    {"utf8", Utf8}, {"x-unicode20utf8", Utf8},
    {"866", Ibm866}, {"cp866", Ibm866}, {"csibm866", Ibm866}, {"ibm866", Ibm866},
    {"csisolatin2", Iso8859_2}, {"iso-8859-2", Iso8859_2}, {"iso-ir-101", Iso8859_2}, {"iso8859-2", Iso8859_2},
    {"iso88592", Iso8859_2}, {"iso_8859-2", Iso8859_2}, {"iso_8859-2:1987", Iso8859_2}, {"l2", Iso8859_2},
    {"latin2", Iso8859_2},
    {"csisolatin3", Iso8859_3}, {"iso-8859-3", Iso8859_3}, {"iso-ir-109", Iso8859_3}, {"iso8859-3", Iso8859_3},
    {"iso88593", Iso8859_3}, {"iso_8859-3", Iso8859_3}, {"iso_8859-3:1988", Iso8859_3}, {"l3", Iso8859_3},
    {"latin3", Iso8859_3},
    {"csisolatin4", Iso8859_4}, {"iso-8859-4", Iso8859_4}, {"iso-ir-110", Iso8859_4}, {"iso8859-4", Iso8859_4},
    {"iso88594", Iso8859_4}, {"iso_8859-4", Iso8859_4}, {"iso_8859-4:1988", Iso8859_4}, {"l4", Iso8859_4},
    {"latin4", Iso8859_4},
    {"csisolatincyrillic", Iso8859_5}, {"cyrillic", Iso8859_5}, {"iso-8859-5", Iso8859_5},
    {"iso-ir-144", Iso8859_5}, {"iso8859-5", Iso8859_5}, {"iso88595", Iso8859_5}, {"iso_8859-5", Iso8859_5},
    {"iso_8859-5:1988", Iso8859_5},
    {"arabic", Iso8859_6}, {"asmo-708", Iso8859_6}, {"csiso88596e", Iso8859_6}, {"csiso88596i", Iso8859_6},
    {"csisolatinarabic", Iso8859_6}, {"ecma-114", Iso8859_6}, {"iso-8859-6", Iso8859_6},
    {"iso-8859-6-e", Iso8859_6}, {"iso-8859-6-i", Iso8859_6}, {"iso-ir-127", Iso8859_6}, {"iso8859-6", Iso8859_6},
    {"iso88596", Iso8859_6}, {"iso_8859-6", Iso8859_6}, {"iso_8859-6:1987", Iso8859_6},
    {"csisolatingreek", Iso8859_7}, {"ecma-118", Iso8859_7}, {"elot_928", Iso8859_7}, {"greek", Iso8859_7},
    {"greek8", Iso8859_7}, {"iso-8859-7", Iso8859_7}, {"iso-ir-126", Iso8859_7}, {"iso8859-7", Iso8859_7},
    {"iso88597", Iso8859_7}, {"iso_8859-7", Iso8859_7}, {"iso_8859-7:1987", Iso8859_7},
    {"sun_eu_greek", Iso8859_7},
    {"csiso88598e", Iso8859_8}, {"csisolatinhebrew", Iso8859_8}, {"hebrew", Iso8859_8}, {"iso-8859-8", Iso8859_8},
    {"iso-8859-8-e", Iso8859_8}, {"iso-ir-138", Iso8859_8}, {"iso8859-8", Iso8859_8}, {"iso88598", Iso8859_8},
    {"iso_8859-8", Iso8859_8}, {"iso_8859-8:1988", Iso8859_8}, {"visual", Iso8859_8},
    {"csiso88598i", Iso8859_8I}, {"iso-8859-8-i", Iso8859_8I}, {"logical", Iso8859_8I},
    {"csisolatin6", Iso8859_10}, {"iso-8859-10", Iso8859_10}, {"iso-ir-157", Iso8859_10},
    {"iso8859-10", Iso8859_10}, {"iso885910", Iso8859_10}, {"l6", Iso8859_10}, {"latin6", Iso8859_10},
    {"iso-8859-13", Iso8859_13}, {"iso8859-13", Iso8859_13}, {"iso885913", Iso8859_13},
    {"iso-8859-14", Iso8859_14}, {"iso8859-14", Iso8859_14}, {"iso885914", Iso8859_14},
    {"csisolatin9", Iso8859_15}, {"iso-8859-15", Iso8859_15}, {"iso8859-15", Iso8859_15},
    {"iso885915", Iso8859_15}, {"iso_8859-15", Iso8859_15}, {"l9", Iso8859_15},
    {"iso-8859-16", Iso8859_16},
    {"cskoi8r", Koi8R}, {"koi", Koi8R}, {"koi8", Koi8R}, {"koi8-r", Koi8R}, {"koi8_r", Koi8R},
    {"koi8-ru", Koi8U}, {"koi8-u", Koi8U},
    {"csmacintosh", Macintosh}, {"mac", Macintosh}, {"macintosh", Macintosh}, {"x-mac-roman", Macintosh},
    {"dos-874", Windows874}, {"iso-8859-11", Windows874}, {"iso8859-11", Windows874},
    {"iso885911", Windows874}, {"tis-620", Windows874}, {"windows-874", Windows874},
    {"cp1250", Windows1250}, {"windows-1250", Windows1250}, {"x-cp1250", Windows1250},
    {"cp1251", Windows1251}, {"windows-1251", Windows1251}, {"x-cp1251", Windows1251},
    {"ansi_x3.4-1968", Windows1252}, {"ascii", Windows1252}, {"cp1252", Windows1252}, {"cp819", Windows1252},
    {"csisolatin1", Windows1252}, {"ibm819", Windows1252}, {"iso-8859-1", Windows1252},
    {"iso-ir-100", Windows1252}, {"iso8859-1", Windows1252}, {"iso88591", Windows1252},
    {"iso_8859-1", Windows1252}, {"iso_8859-1:1987", Windows1252}, {"l1", Windows1252}, {"latin1", Windows1252},
    {"us-ascii", Windows1252}, {"windows-1252", Windows1252}, {"x-cp1252", Windows1252},
    {"cp1253", Windows1253}, {"windows-1253", Windows1253}, {"x-cp1253", Windows1253},
    {"cp1254", Windows1254}, {"csisolatin5", Windows1254}, {"iso-8859-9", Windows1254},
    {"iso-ir-148", Windows1254}, {"iso8859-9", Windows1254}, {"iso88599", Windows1254},
    {"iso_8859-9", Windows1254}, {"iso_8859-9:1989", Windows1254}, {"l5", Windows1254}, {"latin5", Windows1254},
    {"windows-1254", Windows1254}, {"x-cp1254", Windows1254},
    {"cp1255", Windows1255}, {"windows-1255", Windows1255}, {"x-cp1255", Windows1255},
    {"cp1256", Windows1256}, {"windows-1256", Windows1256}, {"x-cp1256", Windows1256},
    {"cp1257", Windows1257}, {"windows-1257", Windows1257}, {"x-cp1257", Windows1257},
    {"cp1258", Windows1258}, {"windows-1258", Windows1258}, {"x-cp1258", Windows1258},
    {"x-mac-cyrillic", XMacCyrillic}, {"x-mac-ukrainian", XMacCyrillic},
    {"chinese", Gbk}, {"csgb2312", Gbk}, {"csiso58gb231280", Gbk}, {"gb2312", Gbk}, {"gb_2312", Gbk},
    {"gb_2312-80", Gbk}, {"gbk", Gbk}, {"iso-ir-58", Gbk}, {"x-gbk", Gbk},
    {"gb18030", Gb18030},
    {"big5", Big5}, {"big5-hkscs", Big5}, {"cn-big5", Big5}, {"csbig5", Big5}, {"x-x-big5", Big5},
    {"cseucpkdfmtjapanese", EucJp}, {"euc-jp", EucJp}, {"x-euc-jp", EucJp},
    {"csiso2022jp", Iso2022Jp}, {"iso-2022-jp", Iso2022Jp},
    {"csshiftjis", ShiftJis}, {"ms932", ShiftJis}, {"ms_kanji", ShiftJis}, {"shift-jis", ShiftJis},
    {"shift_jis", ShiftJis}, {"sjis", ShiftJis}, {"windows-31j", ShiftJis}, {"x-sjis", ShiftJis},
    {"cseuckr", EucKr}, {"csksc56011987", EucKr}, {"euc-kr", EucKr}, {"iso-ir-149", EucKr}, {"korean", EucKr},
    {"ks_c_5601-1987", EucKr}, {"ks_c_5601-1989", EucKr}, {"ksc5601", EucKr}, {"ksc_5601", EucKr},
    {"windows-949", EucKr},
    {"csiso2022kr", Replacement}, {"hz-gb-2312", Replacement}, {"iso-2022-cn", Replacement},
    {"iso-2022-cn-ext", Replacement}, {"iso-2022-kr", Replacement}, {"replacement", Replacement},
    {"unicodefffe", Utf16Be}, {"utf-16be", Utf16Be},
    {"csunicode", Utf16Le}, {"iso-10646-ucs-2", Utf16Le}, {"ucs-2", Utf16Le}, {"unicode", Utf16Le},
    {"unicodefeff", Utf16Le}, {"utf-16", Utf16Le}, {"utf-16le", Utf16Le},
    {"x-user-defined", XUserDefined},
});

// The ICU converter that decodes each encoding as browsers do (GBK through gb18030, Shift_JIS as windows-31j,
// EUC-KR as windows-949, Big5 with the HKSCS extension). Encodings decoded by our own code have none.
const char* icu_converter_name(Encoding encoding) {
  // Without a default case, a compiler that checks switches over enums can point out an encoding
  // added without a decision here.
  switch (encoding) {
    case Utf8: return "UTF-8";
    case Utf16Le: return "UTF-16LE";
    case Utf16Be: return "UTF-16BE";
    case Ibm866: return "IBM866";
    case Iso8859_2: return "ISO-8859-2";
    case Iso8859_3: return "ISO-8859-3";
    case Iso8859_4: return "ISO-8859-4";
    case Iso8859_5: return "ISO-8859-5";
    case Iso8859_6: return "ISO-8859-6";
    case Iso8859_7: return "ISO-8859-7";
    case Iso8859_8: return "ISO-8859-8";
    case Iso8859_8I: return "ISO-8859-8-I";
    case Iso8859_10: return "ISO-8859-10";
    case Iso8859_13: return "ISO-8859-13";
    case Iso8859_14: return "ISO-8859-14";
    case Iso8859_15: return "ISO-8859-15";
    case Koi8R: return "KOI8-R";
    case Koi8U: return "KOI8-U";
    case Macintosh: return "macintosh";
    case Windows874: return "windows-874";
    case Windows1250: return "windows-1250";
    case Windows1251: return "windows-1251";
    case Windows1252: return "windows-1252";
    case Windows1253: return "windows-1253";
    case Windows1254: return "windows-1254";
    case Windows1255: return "windows-1255";
    case Windows1256: return "windows-1256";
    case Windows1257: return "windows-1257";
    case Windows1258: return "windows-1258";
    case XMacCyrillic: return "x-mac-cyrillic";
    case Gbk:
    case Gb18030: return "GB18030";
    case Big5: return "Big5-HKSCS";
    case EucJp: return "EUC-JP";
    case Iso2022Jp: return "ISO-2022-JP";
    case ShiftJis: return "windows-31j";
    case EucKr: return "windows-949";
    // ucnv_open takes a null name as a request for the platform's default converter, not as an
    // error. These three must therefore be handled in decode_to_utf8 before decode_with_icu is
    // reached.
    case Iso8859_16:
    case Replacement:
    case XUserDefined: return nullptr;
  }
  return nullptr;
}

// ISO-8859-16 from 0xA0 up; ICU's data as shipped lacks this table.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179,
    0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D,
    0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6,
    0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0,
    0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED,
    0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA,
    0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The five characters are spelled out so that the result does not depend on the locale; vertical
// tab is not among them.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Returns a part of the same text without copying; text of white space alone becomes empty.
std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_ascii_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// toUTF8String appends to `out` and writes U+FFFD for an unpaired surrogate, so the result is
// well-formed UTF-8 whatever the units hold.
std::string utf16_to_utf8(const std::u16string& units) {
  std::string out;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

// Serves XUserDefined and Iso8859_16 only: any encoding other than XUserDefined is read through
// the ISO-8859-16 table. Each byte gives exactly one unit, so the reserved size is exact.
std::string decode_single_byte(std::string_view bytes, Encoding encoding) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      units.push_back(byte);
    } else if (encoding == XUserDefined) {
      // The upper half moves into the private use area: 0x80 becomes U+F780 and 0xFF becomes
      // U+F7FF.
      units.push_back(static_cast<char16_t>(0xF780 + byte - 0x80));
    } else {
      // 0x80 to 0x9F stay C1 controls of the same value. From 0xA0 the table applies: 0xA4 takes
      // entry 4, U+20AC, and 0xFF takes entry 95, the last one.
      units.push_back(byte < 0xA0 ? static_cast<char16_t>(byte) : kIso8859_16High[byte - 0xA0]);
    }
  }
  return utf16_to_utf8(units);
}

// Every malformed or unmapped sequence becomes one U+FFFD; windows-1252's five unassigned bytes decode to the
// C1 controls of the same value, as browsers decode them.
void substitute_replacement(const void* context, UConverterToUnicodeArgs* args, const char* code_units,
                            int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
  // ICU also calls this when a converter is reset, closed or cloned. Those reasons have values
  // above UCNV_IRREGULAR and are no decoding errors, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) {
    return;
  }
  // The context is only tested for null and never read through.
  const bool c1_holes = context != nullptr;
  char16_t replacement = 0xFFFD;
  // Only a lone byte can be one of the holes; a longer bad sequence keeps U+FFFD. Byte 0x81, for
  // example, becomes U+0081.
  if (c1_holes && length == 1) {
    const auto byte = static_cast<unsigned char>(code_units[0]);
    if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) {
      replacement = byte;
    }
  }
  *error = U_ZERO_ERROR;
  // The callback is entered with the failure already set in `error`. It has to be cleared first,
  // since ICU functions do nothing on a failing status and the conversion would stop at this
  // sequence. When the target is full, ICU keeps the unit inside the converter and reports an
  // overflow, which the loop in decode_with_icu picks up.
  ucnv_cbToUWriteUChars(args, reinterpret_cast<const UChar*>(&replacement), 1, 0, error);
}

// Lets unique_ptr close the converter on every way out of decode_with_icu; it is not called for a
// null pointer.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Decodes everything in one pass over `bytes`, growing the output as needed. `encoding` must have
// a name in icu_converter_name.
std::string decode_with_icu(std::string_view bytes, Encoding encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(icu_converter_name(encoding), &status));
  if (U_FAILURE(status) || !converter) {
    // When ICU has no converter of that name the bytes are read as UTF-8, so the caller still gets
    // text. This counts on the UTF-8 converter opening, which ICU implements in code rather than
    // from a data table.
    return decode_with_icu(bytes, Utf8);
  }
  // Any non-null context switches the windows-1252 holes on.
  static constexpr int kC1Holes = 1;
  // The converter keeps this pointer for as long as it lives, so it points at a static constant.
  const void* context = encoding == Windows1252 ? &kC1Holes : nullptr;
  ucnv_setToUCallBack(converter.get(), substitute_replacement, context, nullptr, nullptr, &status);

  // A byte yields at most two UTF-16 units in every supported encoding; the loop covers anything else.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  // ucnv_toUnicode moves `source` past what it has consumed, so a further round continues there
  // instead of starting over.
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  std::size_t written = 0;
  while (true) {
    // The overflow code of the previous round counts as a failure, and ICU would return at once if
    // it were still set.
    status = U_ZERO_ERROR;
    // Computed anew in each round because the resize below may move the buffer. Output continues
    // after the units already written.
    UChar* target = reinterpret_cast<UChar*>(units.data()) + written;
    UChar* const target_begin = target;
    // The flush argument is true because all input is at hand: a sequence cut off at the end is
    // then reported as malformed and reaches the callback, instead of waiting in the converter for
    // more bytes.
    ucnv_toUnicode(converter.get(), &target, reinterpret_cast<UChar*>(units.data()) + units.size(), &source,
                   source_end, nullptr, true, &status);
    written += static_cast<std::size_t>(target - target_begin);
    // Only a full buffer calls for another round. Any other status ends the loop, and what has
    // been written so far is kept.
    if (status != U_BUFFER_OVERFLOW_ERROR) {
      break;
    }
    // Doubling keeps the number of rounds small: 10 bytes start with 36 units and would go on with
    // 72. Units already written survive the resize.
    units.resize(units.size() * 2);
  }
  // Cuts off the unused tail, which would otherwise end up in the text as NUL characters. Empty
  // input leaves nothing here.
  units.resize(written);
  return utf16_to_utf8(units);
}

// The encoding named by a byte-order mark and the mark's length.
std::optional<std::pair<Encoding, std::size_t>> sniff_bom(std::string_view bytes) {
  // The three marks differ in their first two bytes, so the order of the tests does not matter.
  // Fewer bytes than a mark needs simply do not match.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return std::pair{Utf8, std::size_t{3}};
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return std::pair{Utf16Be, std::size_t{2}};
  }
  // U+FEFF stored low byte first, hence little endian.
  if (bytes.starts_with("\xFF\xFE")) {
    return std::pair{Utf16Le, std::size_t{2}};
  }
  return std::nullopt;
}

}  // namespace

// Trims, lowers, then searches the table row by row for an exact match: " Latin1 " becomes
// "latin1" and gives Windows1252.
std::optional<Encoding> encoding_for_label(std::string_view label) {
  label = trim_ascii_space(label);
  const std::string lowered = platform::ascii_lower(label);
  // The view borrows from `lowered`, which therefore has to be a named string that lives through
  // the search.
  const auto found = std::ranges::find(kLabels, std::string_view(lowered), &Label::name);
  if (found == kLabels.end()) {
    return std::nullopt;
  }
  return found->encoding;
}

// Walks the parameters from the first semicolon on, so the media type itself is not examined. The
// first "charset" wins, even with an empty value. From `text/html; charset="Shift_JIS"` it returns
// Shift_JIS.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    // Relative to `rest`, not to the header. For the last parameter it is npos, and substr then
    // takes all that remains.
    const std::size_t next = rest.find(';');
    std::string_view parameter = trim_ascii_space(rest.substr(0, next));
    const std::size_t equals = parameter.find('=');
    // A parameter without "=" is passed over, and the walk goes on with the next one.
    if (equals != std::string_view::npos) {
      const std::string_view name = trim_ascii_space(parameter.substr(0, equals));
      std::string_view value = trim_ascii_space(parameter.substr(equals + 1));
      if (platform::ascii_iequals(name, "charset")) {
        // The size check keeps a lone quotation mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
      }
    }
    // Turns the relative position back into one in the header: in "a/b;x=1;charset=utf-8" the
    // first semicolon is at 3 and `next` is 3, giving 3 + 1 + 3 = 7, the second semicolon. npos is
    // passed on unchanged to end the loop, as adding to it would wrap around.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return std::nullopt;
}

std::string decode_to_utf8(std::string_view bytes, Encoding fallback) {
  Encoding encoding = fallback;
  if (const auto bom = sniff_bom(bytes)) {
    encoding = bom->first;
    // Without this the mark would be decoded too and show up as U+FEFF at the start of the text.
    bytes.remove_prefix(bom->second);
  }
  switch (encoding) {
    // The content is not decoded at all: a body of any length becomes a single U+FFFD, written
    // here as its UTF-8 bytes, and an empty one stays empty. A byte-order mark has already
    // replaced this encoding by then.
    case Replacement: return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Iso8859_16:
    case XUserDefined: return decode_single_byte(bytes, encoding);
    // Reaches ICU only with encodings that have a converter name; the ones without are caught by
    // the cases above.
    default: return decode_with_icu(bytes, encoding);
  }
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  Encoding encoding = Utf8;
  if (content_type) {
    if (const auto charset = charset_parameter(*content_type)) {
      // An unknown label is treated like a missing one. The outcome is still only the fallback,
      // since decode_to_utf8 lets a byte-order mark overrule it.
      encoding = encoding_for_label(*charset).value_or(Utf8);
    }
  }
  return decode_to_utf8(bytes, encoding);
}

}  // namespace vd::net
