#include "engine/ytdlp/proxy_config.h"

#include <algorithm>
#include <string>

#include "app/proxy_url.h"

namespace vd::engine::ytdlp {

namespace {

// yt-dlp splits its configuration files like a POSIX shell; in single quotes only the quote itself needs care.
std::string quoted_for_config(std::string_view value) {
  std::string quoted = "'";
  for (const char c : value) {
    if (c == '\'') {
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

app::Result<std::optional<platform::PrivateDir>> move_proxy_credentials_to_config(ArgList& args) {
  const auto option = std::ranges::find(args, "--proxy");
  if (option == args.end() || option + 1 == args.end()) {
    return std::nullopt;
  }
  const std::string& proxy = *(option + 1);
  if (!app::has_proxy_credentials(proxy)) {
    return std::nullopt;
  }
  auto folder = platform::PrivateDir::create("yt-dlp-");
  if (!folder) {
    return app::fail(app::AppError::io(folder.error()));
  }
  // Without a declaration yt-dlp would read the file in the locale's encoding.
  const auto file = folder->write_file("proxy.conf", "# coding: utf-8\n--proxy " + quoted_for_config(proxy) + "\n");
  if (!file) {
    return app::fail(app::AppError::io(file.error()));
  }
  *option = "--config-locations";
  *(option + 1) = file->string();
  return std::optional(std::move(*folder));
}

}  // namespace vd::engine::ytdlp
