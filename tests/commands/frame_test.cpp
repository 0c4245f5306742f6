/*
 * Checks how a page's command call is turned into typed arguments and how results go back as JSON.
 * Most tests walk a table of argument texts: CallArgs is built from a command name and a text, one
 * key is read as required or optional, and outcome reduces the read to a single string to compare.
 * The expected failure text comes from args_failure, which wraps a detail with the key and the
 * command. The last tests cover calls without an object, answers to the page, and a state that is
 * missing.
 */
#include "commands/frame.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"
#include "records/download_options.h"

namespace vd::commands {
namespace {

// The failure answer of an argument: the JSON string of the text the page receives.
std::string args_failure(std::string_view key, std::string_view command, std::string_view detail) {
  return failure_json("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
                      std::string(detail));
}

// Drops the value that was read and keeps only success or the error text, so one comparison serves
// any type. An optional that read as empty also gives ok, which is why tests that care about the
// value dereference the read themselves.
template <class T>
std::string outcome(const std::expected<T, std::string>& read) {
  return read ? std::string("ok") : read.error();
}

struct Case {
  std::string_view args;
  std::string_view detail;  // empty: the argument reads
};

TEST(CallArgs, RequiredText) {
  static constexpr std::array<Case, 7> kCases{{
      {R"({"url":"https://v.test/"})", ""},
      {R"({"url":"https://v.test/","extra":[1,2]})", ""},
      {R"({})", "command add_download missing required key url"},
      {R"({"URL":"x"})", "command add_download missing required key url"},
      {R"({"url":null})", "invalid type: null, expected a string"},
      {R"({"url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"url":["x"]})", "invalid type: sequence, expected a string"},
  }};
  for (const auto& c : kCases) {
    const CallArgs args("add_download", std::string(c.args));
    const auto read = args.required<std::string>("url");
    // For {"url":null} the detail "invalid type: null, expected a string" becomes: invalid args
    // `url` for command `add_download`: invalid type: null, expected a string, and the whole is
    // then quoted as JSON.
    EXPECT_EQ(outcome(read), c.detail.empty() ? "ok" : args_failure("url", "add_download", c.detail)) << c.args;
  }
  // The JSON escape is decoded on reading: the text a\"b arrives as the three characters a"b.
  EXPECT_EQ(*CallArgs("add_download", std::string(R"({"url":"a\"b"})")).required<std::string>("url"), "a\"b");
}

TEST(CallArgs, OptionalFlagAndText) {
  // An absent key and an explicit null both read as no value, but a value of the wrong type still
  // fails; optional does not mean that bad input is ignored.
  static constexpr std::array<Case, 6> kCases{{
      {R"({})", ""},
      {R"({"cancelPrevious":null})", ""},
      {R"({"cancelPrevious":true})", ""},
      {R"({"cancelPrevious":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"cancelPrevious":1.5})", "invalid type: floating point `1.5`, expected a boolean"},
      {R"({"cancelPrevious":{}})", "invalid type: map, expected a boolean"},
  }};
  for (const auto& c : kCases) {
    const CallArgs args("probe_url", std::string(c.args));
    EXPECT_EQ(outcome(args.optional<bool>("cancelPrevious")),
              c.detail.empty() ? "ok" : args_failure("cancelPrevious", "probe_url", c.detail))
        << c.args;
  }
  // The outer layer says the read succeeded and the inner one that no value was given, so the
  // first dereference leaves an empty optional.
  EXPECT_EQ(*CallArgs("probe_url", std::string("{}")).optional<bool>("cancelPrevious"), std::nullopt);
  EXPECT_EQ(*CallArgs("clear_completed_tasks", std::string(R"({"filter":"failed"})")).optional<std::string>("filter"),
            std::optional<std::string>("failed"));
  EXPECT_EQ(outcome(CallArgs("clear_completed_tasks", std::string(R"({"filter":false})")).optional<std::string>("filter")),
            args_failure("filter", "clear_completed_tasks", "invalid type: boolean `false`, expected a string"));
}

TEST(CallArgs, ListsOfTexts) {
  // One bad element fails the whole list: ["a",7] gives the type error of the 7, without its
  // position. An empty list is a valid value, while null is not one for a required key.
  static constexpr std::array<Case, 6> kCases{{
      {R"({"urls":[]})", ""},
      {R"({"urls":["a","b"]})", ""},
      {R"({})", "command add_batch_download missing required key urls"},
      {R"({"urls":null})", "invalid type: null, expected a sequence"},
      {R"({"urls":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"urls":["a",7]})", "invalid type: integer `7`, expected a string"},
  }};
  for (const auto& c : kCases) {
    const CallArgs args("add_batch_download", std::string(c.args));
    EXPECT_EQ(outcome(args.required<std::vector<std::string>>("urls")),
              c.detail.empty() ? "ok" : args_failure("urls", "add_batch_download", c.detail))
        << c.args;
  }
  // The null that a required list rejects is accepted here as no list.
  const CallArgs optional_list("probe_url", std::string(R"({"capturedUrls":null})"));
  EXPECT_EQ(*optional_list.optional<std::vector<std::string>>("capturedUrls"), std::nullopt);
}

TEST(CallArgs, RecordsCarryTheirFieldErrors) {
  // An error inside the record is reported under the argument's key: "two" for max_concurrent
  // names newConfig and the expected type, not the field. An empty object reads, so no field of
  // the record is mandatory.
  static constexpr std::array<Case, 5> kCases{{
      {R"({"newConfig":{}})", ""},
      {R"({"newConfig":{"max_concurrent":"two"}})", R"(invalid type: string "two", expected usize)"},
      {R"({"newConfig":null})", "invalid type: null, expected struct AppConfig"},
      {R"({"newConfig":7})", "invalid type: integer `7`, expected struct AppConfig"},
      {R"({})", "command save_settings missing required key newConfig"},
  }};
  for (const auto& c : kCases) {
    const CallArgs args("save_settings", std::string(c.args));
    EXPECT_EQ(outcome(args.required<app::AppConfig>("newConfig")),
              c.detail.empty() ? "ok" : args_failure("newConfig", "save_settings", c.detail))
        << c.args;
  }
}

TEST(CallArgs, DownloadOptionsUseTheirOwnReadingRules) {
  static constexpr std::array<Case, 6> kCases{{
      {R"({"url":"u"})", ""},
      {R"({"url":"u","opts":null})", ""},
      {R"({"url":"u","opts":{"quality":"1080p","format":"audio","title":"ignored"}})", ""},
      // Keys are visited sorted, so format is judged before quality whatever the object's order.
      {R"({"url":"u","opts":{"quality":5,"format":"film"}})",
       "unknown variant `film`, expected one of `video`, `audio`, `audioonly`"},
      {R"({"url":"u","opts":{"format":"video"}})", "missing field `quality`"},
      {R"({"url":"u","opts":["720p"]})", "invalid length 2, expected struct DownloadOptions with 7 elements"},
  }};
  for (const auto& c : kCases) {
    const CallArgs args("add_download", std::string(c.args));
    EXPECT_EQ(outcome(args.optional<records::DownloadOptions>("opts")),
              c.detail.empty() ? "ok" : args_failure("opts", "add_download", c.detail))
        << c.args;
  }
  const auto read = CallArgs("add_download", std::string(R"({"opts":{"quality":"720p","format":"audio"}})"))
                        .optional<records::DownloadOptions>("opts");
  // Both layers must hold before the fields are looked at: the read succeeded, and it carries
  // options. ASSERT leaves the test here, since the lines below dereference both.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->format, records::FormatOption::AudioOnly);
  // The input gives no policy, so this is the value a reader gets by default.
  EXPECT_EQ((*read)->quality_policy, records::QualityPolicy::Flexible);
}

TEST(CallArgs, NoObjectMeansEveryKeyIsMissingAndBytesFailEveryArgument) {
  // Valid JSON that is not an object is treated like an empty object: the failure is a missing
  // key, not a type error.
  for (const std::string args : {"null", "5", "[1]"}) {
    EXPECT_EQ(outcome(CallArgs("pause_task", args).required<std::string>("id")),
              args_failure("id", "pause_task", "command pause_task missing required key id"))
        << args;
  }
  // An absent text stands for a call with a bytes payload. Even an optional key fails then, unlike
  // one that is merely absent from an object.
  const CallArgs bytes("pause_task", std::nullopt);
  const std::string detail = "command pause_task expected a value for key id but the IPC call used a bytes payload";
  EXPECT_EQ(outcome(bytes.required<std::string>("id")), args_failure("id", "pause_task", detail));
  EXPECT_EQ(outcome(bytes.optional<std::string>("id")), args_failure("id", "pause_task", detail));
}

TEST(Answers, ResultsAreCompactAndErrorsAreUserMessages) {
  EXPECT_EQ(*answer_value(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(*answer_value(std::optional<std::string>()), "null");
  // A command with nothing to return still answers with JSON, the same null as an empty optional.
  EXPECT_EQ(*answer_result(app::Status(), app::ErrorSource::Application), "null");
  const app::Result<std::string> failed = app::fail(app::AppError::task_not_found("t1"));
  EXPECT_EQ(answer_result(failed, app::ErrorSource::Application).error(), R"("Task not found: t1")");
  // The same failure is worded by its source: as an application error it keeps the task id t1, as
  // a site or tool error it becomes advice about the video.
  EXPECT_EQ(answer_result(failed, app::ErrorSource::SiteOrTool).error(),
            R"("Video not found. The link may be expired or removed.")");
  EXPECT_EQ(failure_json("say \"hi\""), R"("say \"hi\"")");
}

TEST(States, AMissingStateIsNamed) {
  const std::shared_ptr<int> none;
  EXPECT_EQ(take_state(none, "config", "get_settings").error(),
            failure_json("state not managed for field `config` on command `get_settings`. You must call `.manage()` "
                         "before using this command"));
}

}  // namespace
}  // namespace vd::commands
