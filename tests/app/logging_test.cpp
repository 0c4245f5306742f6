/*
 * Checks the log file that init_logging opens under the executable's folder: its start line, its
 * size limit, what is filtered out and how lines look. Logging is set up once per process, so the
 * tests that need the file do their logging in a child process and read the file in the parent
 * after the child has ended. One call of start_logging_in_child therefore stands for one run of
 * the application. The filter rule is tested directly through passes, without a file.
 */
#include "app/logging.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vd::log {
namespace {

namespace fs = std::filesystem;

const std::regex kLine(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[(ERROR|WARN|INFO)\]\[[^\]]+\] .*)");

// getline gives no empty last entry for text that ends in a newline, so the result's size is the
// number of written lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The path goes into a regular expression, so its special characters get a backslash first:
// "app.log" becomes "app\.log". The pattern has no newline at its end; a caller that matches raw
// text adds one.
std::string start_line_pattern(const fs::path& log) {
  return R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\]\[video_downloader_lib::logging\] )"
         R"(RizuviDodizEdivededir started \((debug|release), log: )" +
         std::regex_replace(log.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + R"(\))";
}

// Starts logging in a child process whose executable folder is `exe_dir`, then runs `body` there.
void start_logging_in_child(const fs::path& exe_dir, const std::function<void()>& body = [] {}) {
  const auto result = test::run_in_child([&] {
    platform::override_exe_dir_for_testing(exe_dir);
    init_logging();
    body();
    return std::string("done");
  });
  // A failed assertion here leaves only this helper. The calling test goes on and is still marked
  // as failed.
  ASSERT_EQ(result.exit_code, 0);
  ASSERT_EQ(result.output, "done");
}

TEST(Logging, SizeRuleAtStart) {
  struct Case {
    std::size_t old_size;
    bool old_lines_kept;
  };
  // A file of exactly 10,485,760 bytes (10 * 1024 * 1024) is still appended to; one byte more and
  // the old lines are dropped.
  constexpr Case kCases[] = {{10'485'760, true}, {10'485'761, false}};
  const std::string old_line = "[2020-01-01 00:00:00][INFO][video_downloader_lib] earlier run\n";
  for (const auto& [old_size, kept] : kCases) {
    SCOPED_TRACE(old_size);
    const test::TempDir exe;
    const auto log = exe / "logs" / "app.log";
    // The first line, the filler and the last newline add up to exactly old_size bytes, which the
    // test at the limit depends on.
    test::write_file(log, old_line + std::string(old_size - old_line.size() - 1, 'x') + "\n");
    start_logging_in_child(exe.path());
    const auto text = test::read_file(log);
    // substr throws when it starts past the end, so the offset is limited to the text's size in
    // case the file was cut although it should have been kept.
    const auto new_part = kept ? text.substr(std::min(old_size, text.size())) : text;
    // The match covers all of the new part, so the run may add its start line and nothing else.
    EXPECT_TRUE(std::regex_match(new_part, std::regex(start_line_pattern(log) + "\n"))) << new_part.substr(0, 300);
    EXPECT_EQ(text.starts_with(old_line), kept);
  }
}

TEST(Logging, CreatesMissingFoldersAndAppendsAfterEarlierRuns) {
  const test::TempDir root;
  const auto exe = root / "a" / "b";
  start_logging_in_child(exe, [] { info(targets::kTaskManager, "first run"); });
  start_logging_in_child(exe, [] { info(targets::kTaskManager, "second run"); });
  const auto lines = lines_of(test::read_file(exe / "logs" / "app.log"));
  // Each of the two runs writes its start line and one message.
  ASSERT_EQ(lines.size(), 4u);
  const std::regex start(start_line_pattern(exe / "logs" / "app.log"));
  EXPECT_TRUE(std::regex_match(lines[0], start));
  EXPECT_TRUE(lines[1].ends_with("][INFO][video_downloader_lib::engine::task_manager] first run"));
  EXPECT_TRUE(std::regex_match(lines[2], start));
  EXPECT_TRUE(lines[3].ends_with("] second run"));
}

TEST(Logging, LevelsPerTarget) {
  struct Case {
    Level level;
    std::string_view target;
    bool passes;
  };
  // A stricter target covers the names below it, divided at "::", and not names that merely begin
  // with the same letters. "http::client::pool" is therefore held to the rule of "http::client",
  // while "http::clientele" and "shellfish" pass at Info like ordinary targets.
  constexpr Case kCases[] = {
      {Level::Info, targets::kTaskManager, true},    {Level::Debug, targets::kTaskManager, false},
      {Level::Trace, targets::kRoot, false},         {Level::Error, targets::kRoot, true},
      {Level::Info, targets::kHttpClient, false},    {Level::Warn, targets::kHttpClient, true},
      {Level::Info, targets::kShell, false},         {Level::Error, targets::kShell, true},
      {Level::Info, targets::kWindowing, false},     {Level::Info, targets::kWebView, false},
      {Level::Info, targets::kHttpProtocol, false},  {Level::Info, "http::client::pool", false},
      {Level::Warn, "shell::webview::script", true}, {Level::Info, "http::clientele", true},
      {Level::Info, "shellfish", true},              {Level::Debug, targets::kShell, false},
  };
  for (const auto& [level, target, expected] : kCases) {
    EXPECT_EQ(passes(level, target), expected) << target << " level " << static_cast<int>(level);
  }
}

TEST(Logging, WritesOnlyWhatPassesInTheLineFormat) {
  const test::TempDir exe;
  start_logging_in_child(exe.path(), [] {
    write(Level::Debug, targets::kTaskManager, "debug dropped");
    info(targets::kShell, "shell info dropped");
    warn(targets::kShell, "shell warn kept");
    info(targets::kHttpClient, "http info dropped");
    error(targets::kHttpClient, "http error {}", 7);
    // The newline inside the message is written as it is, so this one message takes up two lines
    // and the second has no header.
    info(targets::kCommands, "two\nlines");
  });
  const auto text = test::read_file(exe / "logs" / "app.log");
  EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto lines = lines_of(text);
  // The start line, the two kept lines of the shell and the HTTP client, and the two halves of the
  // last message.
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_TRUE(lines[1].ends_with("][WARN][shell] shell warn kept"));
  EXPECT_TRUE(lines[2].ends_with("][ERROR][http::client] http error 7"));
  EXPECT_TRUE(lines[3].ends_with("][INFO][video_downloader_lib::commands] two"));
  EXPECT_EQ(lines[4], "lines");
  EXPECT_TRUE(text.ends_with("two\nlines\n"));
  // Stops before the fifth line, which continues a message and so does not have the line format.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
  }
}

TEST(Logging, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 300;
  const test::TempDir exe;
  start_logging_in_child(exe.path(), [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, because the loop changes its variable while the
      // threads run.
      threads.emplace_back([t] {
        const std::string padding(200, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesEach; ++i) {
          info(targets::kTaskManager, "thread {} line {} {}", t, i, padding);
        }
      });
    }
    for (auto& thread : threads) {
      thread.join();
    }
  });
  const auto lines = lines_of(test::read_file(exe / "logs" / "app.log"));
  // One start line and 8 * 300 messages make 2401 lines, so none was lost or split.
  ASSERT_EQ(lines.size(), 1u + kThreads * kLinesEach);
  // One letter and 199 repeats of it match the 200 characters of padding, so text from another
  // thread inside it breaks the match.
  const std::regex whole(R"(\[[^\]]+\]\[INFO\]\[video_downloader_lib::engine::task_manager\] thread (\d) line \d+ )"
                         R"(([a-h])\2{199})");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, whole)) << lines[i];
    // The letter has to belong to the thread named in the same line: thread 3 pads with "d".
    EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
  }
}

}  // namespace
}  // namespace vd::log
