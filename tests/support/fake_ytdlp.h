#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vd::test {

// A fake yt-dlp at 3rd/yt-dlp/yt-dlp under a portable folder, where ensure_ytdlp finds it. It answers "--help"
// like a yt-dlp that knows --js-runtimes. A run with "-J" records its arguments (one a line) and the HTTP_PROXY
// it was given, then runs the body the test installed.
class FakeYtdlp {
 public:
  explicit FakeYtdlp(std::filesystem::path exe_dir);

  void install(std::string_view body) const;
  // Prints `stdout_file`, then `stderr_file` (when given) on standard error, and exits with `code`.
  void install_answer(const std::filesystem::path& stdout_file, int code = 0,
                      const std::filesystem::path& stderr_file = {}) const;

  [[nodiscard]] std::filesystem::path program() const { return exe_dir_ / "3rd" / "yt-dlp" / "yt-dlp"; }
  [[nodiscard]] bool ran() const;
  [[nodiscard]] std::vector<std::string> recorded_args() const;
  // "HTTP_PROXY=<value>\n".
  [[nodiscard]] std::string recorded_env() const;

 private:
  std::filesystem::path exe_dir_;
  std::filesystem::path args_file_;
  std::filesystem::path env_file_;
};

}  // namespace vd::test
