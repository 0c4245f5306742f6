#include "engine/intelligence/extractor.h"

namespace vd::engine::intelligence {

bool is_http_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace vd::engine::intelligence
