/*
 * Checks how the settings record is written, read and recovered, both as text in memory and as
 * config.json in the executable's folder. The form tests compare serialized text and reader
 * messages, while the fixture tests prepare the folder, call load or save and look at what is left
 * there. Where the environment is changed or the log captured, the work runs in a child process
 * that answers with one string for the parent to compare. Two base records are in play:
 * AppConfig{} holds the values that absent keys take, AppConfig::defaults() is what load gives
 * when there is no readable file.
 */
#include "app/config.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/source_files.h"
#include "support/temp_dir.h"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using records::json::Layout;

// The expected text is a stored file, so a change to a default or to the layout has to be made
// there as well.
std::string golden_default_config() { return test::source_text("tests/app/fixtures/default_config.json"); }

// The executable's folder pointed at a temporary one for the test.
class ConfigFile : public ::testing::Test {
 protected:
  // exe_ is constructed before this body runs and destroyed after the destructor's body, so the
  // override never names a folder that is already gone.
  ConfigFile() { platform::override_exe_dir_for_testing(exe_.path()); }
  ~ConfigFile() override { platform::override_exe_dir_for_testing({}); }

  [[nodiscard]] fs::path file() const { return exe_ / "config.json"; }

  test::TempDir exe_;
};

// Starts from AppConfig{} and not from AppConfig::defaults(), so auto_classify stays false and
// download_dir empty unless the change sets them.
AppConfig missing_keys_with(const std::function<void(AppConfig&)>& change) {
  AppConfig config;
  change(config);
  return config;
}

// The child keeps the changed environment and folder override away from the other tests. HOME is
// fixed and the configuration folder is empty so that the record does not depend on who runs the
// test.
TEST(AppConfigForm, DefaultRecordIsTheGoldenFile) {
  const test::TempDir exe;
  const test::TempDir empty_config;
  const auto result = test::run_in_child([&] {
    test::ScopedEnv env;
    env.set("HOME", "/home/golden-user").set("XDG_CONFIG_HOME", empty_config.path().string());
    platform::override_exe_dir_for_testing(exe.path());
    const auto config = AppConfig::defaults();
    if (!AppConfig::save(config)) {
      return std::string("save failed");
    }
    // The child compares records only; the parent owns the folder, so it can still compare the
    // bytes after the child has ended.
    return AppConfig::load() == config ? std::string("loaded equal") : std::string("loaded different");
  });
  EXPECT_EQ(result.output, "loaded equal");
  EXPECT_EQ(test::read_file(exe / "config.json"), golden_default_config());
  EXPECT_FALSE(fs::exists(exe / "config.json.tmp"));
}

// The values cover quotes inside a path, a zero count and an empty proxy, which has to come back
// as "" and not as null. The text is compared whole, so the order of the keys counts too.
TEST(AppConfigForm, CompactFormRoundTripsThroughTheValueReader) {
  AppConfig config = AppConfig::defaults();
  config.download_dir = "/d \"quoted\"";
  config.max_concurrent = 0;
  config.proxy = "";
  config.cookies_file = "/c/cookies.txt";
  const auto text = config.to_ipc_json();
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text,
            R"({"download_dir":"/d \"quoted\"","max_concurrent":0,"max_quality":"best","gpu_transcode":false,)"
            R"("auto_classify":true,"language":"en","theme":"light","max_retries":3,"speed_limit":null,"proxy":"",)"
            R"("cookies_from_browser":null,"cookies_file":"/c/cookies.txt","download_subtitles":false,)"
            R"("subtitle_langs":"en.*,zh-Hans.*,zh-Hant.*,zh.*","sync_endpoint":null})");
  const auto back = AppConfig::deserialize_value(records::json::Value::parse(*text));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, config);
}

TEST(AppConfigForm, ReaderMessages) {
  struct Case {
    std::string input;
    bool as_value;
    std::string message_start;
  };
  // The expected starts taken from the text reader stop at the word "column", which leaves the
  // exact column open. The long array has 16 elements, one more than the record has fields.
  const Case cases[] = {
      {"5", false, "JSON error: invalid type: integer `5`, expected struct AppConfig at line 1 column"},
      {R"({"max_quality":null})", false, "JSON error: invalid type: null, expected a string at line 1 column"},
      {R"({"max_concurrent":-1})", true, "JSON error: invalid value: integer `-1`, expected usize"},
      {"[\"\",4,\"best\",false,true,\"en\",\"light\",3,null,null,null,null,false,\"\",null,16]", true,
       "JSON error: invalid length 16, expected fewer elements in array"},
      {"[1]", false, "JSON error: invalid type: integer `1`, expected path string at line 1 column"},
  };
  for (const auto& [input, as_value, message_start] : cases) {
    const auto result = as_value ? AppConfig::deserialize_value(records::json::Value::parse(input))
                                 : AppConfig::deserialize_text(input);
    ASSERT_FALSE(result) << input;
    EXPECT_TRUE(result.error().display().starts_with(message_start)) << input << " gave " << result.error().display();
  }
  // A lone 0xFF byte cannot occur in UTF-8, so the string is refused although the JSON around it
  // is well formed.
  const auto bytes = AppConfig::deserialize_bytes("{\"language\":\"\xff\"}");
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().display().starts_with("JSON error: invalid unicode code point")) << bytes.error().display();
}

// The folder is new and empty, so load has nothing to read; the last check makes sure that it does
// not save the defaults on its own.
TEST_F(ConfigFile, MissingFileGivesTheDefaultAndCreatesNothing) {
  const auto config = AppConfig::load();
  EXPECT_EQ(config, AppConfig::defaults());
  EXPECT_TRUE(config.auto_classify);
  EXPECT_EQ(config.download_dir.filename(), "RizuviDodizEdivededir");
  EXPECT_FALSE(fs::exists(file()));
}

// A key left out of an existing file does not take its value from the default record:
// auto_classify is false here but true in AppConfig::defaults().
TEST(AppConfigForm, MissingKeysGiveTheirOwnValues) {
  const auto empty = AppConfig::deserialize_text("{}");
  ASSERT_TRUE(empty);
  const auto text = AppConfig::serialize(*empty, Layout::Compact);
  EXPECT_EQ(text.value(),
            R"({"download_dir":"","max_concurrent":4,"max_quality":"best","gpu_transcode":false,)"
            R"("auto_classify":false,"language":"en","theme":"light","max_retries":3,"speed_limit":null,"proxy":null,)"
            R"("cookies_from_browser":null,"cookies_file":null,"download_subtitles":false,)"
            R"("subtitle_langs":"en.*,zh-Hans.*,zh-Hant.*,zh.*","sync_endpoint":null})");
  // An array gives the fields by position, so an empty one leaves out as much as {} does.
  EXPECT_EQ(AppConfig::deserialize_text("[]").value(), *empty);
}

TEST_F(ConfigFile, LoadCases) {
  struct Case {
    std::string text;
    std::optional<AppConfig> expected;  // none: the default record
  };
  // Null is refused where a value is required, as for max_quality, and accepted for an optional
  // field such as proxy. Numbers go up to the limit of their type: max_retries takes 4294967295
  // but not 4294967296. A repeated key is refused even when both values agree, while unknown keys
  // are skipped whatever they hold. An array may stop early, as the one with three elements does,
  // but may not hold a sixteenth. Only whitespace may follow the value, and a byte order mark
  // before it is refused.
  const Case cases[] = {
      {"{}", AppConfig{}},
      {"[]", AppConfig{}},
      {"{}\n\t \r", AppConfig{}},
      {R"({"max_quality":null})", std::nullopt},
      {R"({"auto_classify":null})", std::nullopt},
      {R"({"proxy":null})", AppConfig{}},
      {R"({"proxy":""})", missing_keys_with([](AppConfig& c) { c.proxy = ""; })},
      {R"({"max_concurrent":0})", missing_keys_with([](AppConfig& c) { c.max_concurrent = 0; })},
      {R"({"max_concurrent":18446744073709551615})",
       missing_keys_with([](AppConfig& c) { c.max_concurrent = 18446744073709551615u; })},
      {R"({"max_concurrent":-1})", std::nullopt},
      {R"({"max_concurrent":2.0})", std::nullopt},
      {R"({"max_retries":4294967295})", missing_keys_with([](AppConfig& c) { c.max_retries = 4294967295u; })},
      {R"({"max_retries":4294967296})", std::nullopt},
      {R"({"gpu_transcode":1})", std::nullopt},
      {R"({"theme":"dark","theme":"dark"})", std::nullopt},
      {R"({"extra":{"a":[1,{"b":null}]},"more":[[]],"theme":"dark"})",
       missing_keys_with([](AppConfig& c) { c.theme = "dark"; })},
      {R"({"sync_endpoint":"http://127.0.0.1:1/s","cookies_file":"/c.txt","auto_classify":true})",
       missing_keys_with([](AppConfig& c) {
         c.sync_endpoint = "http://127.0.0.1:1/s";
         c.cookies_file = "/c.txt";
         c.auto_classify = true;
       })},
      {R"(["/d",2,"720p"])", missing_keys_with([](AppConfig& c) {
         c.download_dir = "/d";
         c.max_concurrent = 2;
         c.max_quality = "720p";
       })},
      {R"(["/d",2,"720p",true,true,"zh","dark",5,"1M","socks5://127.0.0.1:1","firefox","/c",true,"en.*","u"])",
       AppConfig{"/d", 2, "720p", true, true, "zh", "dark", 5, "1M", "socks5://127.0.0.1:1", "firefox", "/c", true,
                 "en.*", "u"}},
      {R"(["/d",2,"720p",true,true,"zh","dark",5,"1M",null,null,null,true,"en.*",null,"16th"])", std::nullopt},
      {R"(["/d",null])", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{} x", std::nullopt},
      {"{\"language\":\"\xff\"}", std::nullopt},
      {R"("text")", std::nullopt},
      {"", std::nullopt},
      {R"({"theme":"dark")", std::nullopt},
  };
  const auto defaults = AppConfig::defaults();
  const fs::path aside = exe_ / "config.json.bad";
  for (const auto& [text, expected] : cases) {
    test::write_file(file(), text);
    // One refused field costs the whole record: the result is then the default record, not
    // AppConfig{} with the readable fields filled in.
    EXPECT_EQ(AppConfig::load(), expected.value_or(defaults)) << text;
    if (expected) {
      EXPECT_EQ(test::read_file(file()), text) << "a file that reads is never rewritten";
    } else {
      EXPECT_FALSE(fs::exists(file())) << text;
      EXPECT_EQ(test::read_file(aside), text) << "a file that does not read is kept aside";
      // The cases share one folder. With this copy still there, the next one would be kept under
      // another name, config.json.bad.1.
      fs::remove(aside);
    }
  }
}

// The user's settings survive a file that does not read: each copy is kept under a name of its own, with a Warn.
TEST_F(ConfigFile, UnreadableFilesAreKeptAsideWithoutReplacingEarlierCopies) {
  // A folder in the file's place is the first thing that cannot be read. Load moves it away whole,
  // which frees the name for the broken text written below.
  fs::create_directories(file() / "inside");
  // A capture keeps the process's logger for good, and the logging tests here need a process without one: the
  // loads run in a child, which answers with whether each gave the defaults and with the warnings.
  const auto result = test::run_in_child([&] {
    const test::LogCapture log;
    std::string answer = AppConfig::load() == AppConfig::defaults() ? "defaults" : "other";
    test::write_file(file(), R"({"theme":"dark")");
    answer += AppConfig::load() == AppConfig::defaults() ? " defaults" : " other";
    for (const auto& warning : log.lines_of(log::targets::kRoot)) answer += "\n" + warning;
    return answer;
  });
  ASSERT_EQ(result.exit_code, 0);
  // Builds one expected warning with the newline that the child puts before each, so the warnings
  // can be appended to the answer directly.
  const auto kept_as = [&](std::string_view reason, const fs::path& copy) {
    return "\n[WARN] " + file().string() + " could not be read (" + std::string(reason) + "); kept as " + copy.string();
  };
  // The broken text is 15 characters long and lacks its closing brace, so the reader reports the
  // end of input at column 15.
  EXPECT_EQ(result.output, "defaults defaults" + kept_as("it cannot be opened", exe_ / "config.json.bad") +
                               kept_as("EOF while parsing an object at line 1 column 15", exe_ / "config.json.bad.1"));
  // The file inside came along, so the folder was renamed and not replaced by an empty one.
  EXPECT_TRUE(fs::is_directory(exe_ / "config.json.bad" / "inside"));
  EXPECT_EQ(test::read_file(exe_ / "config.json.bad.1"), R"({"theme":"dark")");
}

// A proxy saved before proxies were checked does not cost the other settings: it is ignored, with a warning
// that shows it without its password.
TEST_F(ConfigFile, AStoredProxyThatCannotBeUsedIsIgnoredAndTheRestLoads) {
  test::write_file(file(), R"({"theme":"dark","proxy":"htp://alice:PW@proxy.test:1"})");
  const auto result = test::run_in_child([&] {
    const test::LogCapture log;
    const auto config = AppConfig::load();
    std::string answer = config.theme + " " + config.proxy.value_or("(none)");
    for (const auto& warning : log.lines_of(log::targets::kRoot)) answer += "\n" + warning;
    return answer;
  });
  ASSERT_EQ(result.exit_code, 0);
  // The user name is left out of the warning as well as the password. "dark" shows that the key
  // beside the proxy was kept.
  EXPECT_EQ(result.output, "dark (none)\n[WARN] Ignoring the stored proxy htp://proxy.test:1: it cannot be used");
}

TEST_F(ConfigFile, SaveReplacesTheWholeFile) {
  // The old file is much longer than the new text, so writing over it without cutting it off would
  // leave old bytes at the end.
  test::write_file(file(), std::string(5000, ' ') + "{}");
  const auto config = missing_keys_with([](AppConfig& c) { c.max_concurrent = 0; });
  ASSERT_TRUE(AppConfig::save(config));
  const auto text = test::read_file(file());
  EXPECT_EQ(text, AppConfig::serialize(config, Layout::Pretty).value());
  EXPECT_NE(text.find("\n  \"max_concurrent\": 0,\n"), std::string::npos);
  EXPECT_EQ(AppConfig::load(), config);
  // Neither a temporary file nor a copy kept aside may remain after a successful save.
  for (const auto& entry : fs::directory_iterator(exe_.path())) {
    EXPECT_EQ(entry.path().filename(), "config.json");
  }
}

TEST_F(ConfigFile, SaveFailures) {
  test::write_file(file(), "{}");
  AppConfig not_utf8;
  // This path is not valid UTF-8 and so has no JSON form. The save has to fail before it touches
  // the file, which still holds {} afterwards.
  not_utf8.download_dir = "/downloads/\xff";
  const auto refused = AppConfig::save(not_utf8);
  ASSERT_FALSE(refused);
  // The kind is Io here, while write_json_atomic reports a path it cannot serialize as a Json
  // error.
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  EXPECT_EQ(refused.error().display(), "IO error: path contains invalid UTF-8 characters");
  EXPECT_EQ(test::read_file(file()), "{}");

  AppConfig bad_cookies;
  // The optional path is held to the same rule, this time in the serializer itself and in the
  // compact layout.
  bad_cookies.cookies_file = "\xfe";
  EXPECT_FALSE(AppConfig::serialize(bad_cookies, Layout::Compact));

  fs::remove(file());
  // A folder with something in it cannot be replaced by a file, so here the text is fine and the
  // write is what fails.
  fs::create_directories(file() / "inside");
  const auto blocked = AppConfig::save(AppConfig{});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace vd::app
