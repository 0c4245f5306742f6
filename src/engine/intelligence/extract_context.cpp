/*
 * Copies the proxy and cookie settings into a fresh context, leaving captures and probe owner for
 * the caller to fill in.
 */
#include "engine/intelligence/extract_context.h"

namespace vd::engine::intelligence {

ExtractContext build_extract_context(const app::AppConfig& settings) {
  return ExtractContext{
      .captured_urls = {},
      .proxy = settings.proxy,
      .cookies_file = settings.cookies_file,
      .cookies_from_browser = settings.cookies_from_browser,
      .user_agent = std::string(kAnalysisUserAgent),
  };
}

}  // namespace vd::engine::intelligence
