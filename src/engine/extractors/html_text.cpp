/*
 * Undoes HTML entities and script escapes by running ordered tables of literal replacements over a
 * text. Each table entry is a full pass over the output of the one before, so the order of entries
 * is part of the result. Page text gets the entity table first and the escape table second.
 */
#include "engine/extractors/html_text.h"

#include <array>
#include <utility>

namespace vd::engine::extractors {

namespace {

using Replacement = std::pair<std::string_view, std::string_view>;

template <std::size_t N>
std::string replace_each(std::string text, const std::array<Replacement, N>& rules) {
  for (const auto& [from, to] : rules) {
    text = replace_all(std::move(text), from, to);
  }
  return text;
}

constexpr std::array<Replacement, 7> kEntities = {{{"&lt;", "<"},
                                                   {"&gt;", ">"},
                                                   {"&quot;", "\""},
                                                   {"&#34;", "\""},
                                                   {"&#39;", "'"},
                                                   {"&apos;", "'"},
                                                   {"&amp;", "&"}}};

constexpr std::array<Replacement, 5> kJsonEscapes = {
    {{R"(\u0026)", "&"}, {R"(\u002F)", "/"}, {R"(\u003D)", "="}, {R"(\/)", "/"}, {"&amp;", "&"}}};

// Matching is case-sensitive, which is why the question mark has a rule for each spelling.
constexpr std::array<Replacement, 6> kPageEscapes = {{{R"(\u0026)", "&"},
                                                      {R"(\u002F)", "/"},
                                                      {R"(\u003D)", "="},
                                                      {R"(\u003f)", "?"},
                                                      {R"(\u003F)", "?"},
                                                      {R"(\/)", "/"}}};

}  // namespace

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at the same position forever, so it must return here. Text
  // without a match is returned without building a second string.
  if (from.empty() || text.find(from) == std::string::npos) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;
  for (auto found = text.find(from); found != std::string::npos; found = text.find(from, position)) {
    out.append(text, position, found - position);
    out.append(to);
    // The search resumes after the match in the source text, so inserted text is not examined
    // again: replacing "aa" by "a" turns "aaaa" into "aa".
    position = found + from.size();
  }
  out.append(text, position);
  return out;
}

std::string decode_html_entities(std::string text) { return replace_each(std::move(text), kEntities); }

std::string unescape_json_escapes(std::string text) { return replace_each(std::move(text), kJsonEscapes); }

std::string normalized_page_text(std::string body) {
  return replace_each(decode_html_entities(std::move(body)), kPageEscapes);
}

}  // namespace vd::engine::extractors
