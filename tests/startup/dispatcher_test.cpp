/*
 * Checks how a command name is looked up in a table and how the dispatcher runs what it finds,
 * either within the call or on the runtime. The table's functions return something that gives them
 * away, their own name or their thread, and a promise catches the answer.
 */
#include "startup/dispatcher.h"

#include <array>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vd::startup {
namespace {

using commands::Answer;
using commands::CallArgs;
using commands::Command;
using commands::Runs;
using commands::States;

Answer echo_command(const CallArgs& args, const States& /*states*/) {
  return "\"" + args.command() + "\"";
}

Answer thread_command(const CallArgs& /*args*/, const States& /*states*/) {
  // A number is valid JSON as it stands, so the hash of the thread id can be the answer.
  return std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// The first and fifth names have 8 and 23 characters, just outside the 9 of get_tasks and the 22
// of take_pending_ui_locale.
constexpr std::array kTable{
    Command{"short_08", Runs::AtOnce, echo_command},
    Command{"get_tasks", Runs::AtOnce, echo_command},
    Command{"get_settings", Runs::AtOnce, echo_command},
    Command{"take_pending_ui_locale", Runs::AtOnce, echo_command},
    Command{"twenty_three_characters", Runs::AtOnce, echo_command},
    Command{"on_the_runtime", Runs::AsTask, thread_command},
};

TEST(MatchCommand, ByLengthThenBytes) {
  struct Case {
    std::string_view name;
    std::string_view matched;
  };
  // An empty match means a null result. short_08 and twenty_three_characters are in the table and
  // still not found, because of their length.
  static constexpr std::array<Case, 10> kCases{{
      {"get_tasks", "get_tasks"},
      {"get_settings", "get_settings"},
      {"take_pending_ui_locale", "take_pending_ui_locale"},
      {"short_08", ""},
      {"twenty_three_characters", ""},
      {"GET_SETTINGS", ""},
      {"get_settings ", ""},
      {"get_setting", ""},
      {"get_settingz", ""},
      {"", ""},
  }};
  for (const auto& c : kCases) {
    const Command* found = match_command(kTable, c.name);
    EXPECT_EQ(found != nullptr ? found->name : std::string_view(), c.matched) << "'" << c.name << "'";
  }
}

// The responder points back to this object, so it must stay alive until the answer has come; the
// promise takes one answer only.
struct Recorded {
  std::promise<platform::CallAnswer> answer;
  platform::InvokeCall call(std::string command) {
    return {std::move(command), std::string("{}"), "main",
            platform::Responder([this](platform::CallAnswer a) { answer.set_value(std::move(a)); })};
  }
};

TEST(Dispatcher, AnswersAtOnceOrOnTheRuntimeAndLeavesUnknownCallsAlone) {
  platform::Runtime runtime;
  Dispatcher dispatcher(runtime, States{}, kTable);

  Recorded at_once;
  auto call = at_once.call("get_settings");
  auto answered = at_once.answer.get_future();
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  // Waiting zero seconds shows that the answer was there before dispatch_command returned.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answered.get().json, R"("get_settings")");

  Recorded task;
  auto task_call = task.call("on_the_runtime");
  auto task_answer = task.answer.get_future();
  ASSERT_TRUE(dispatcher.dispatch_command(task_call));
  // Blocks until the runtime has answered.
  const auto answer = task_answer.get();
  EXPECT_EQ(answer.kind, platform::CallAnswer::Kind::Value);
  EXPECT_NE(answer.json, std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())));

  Recorded unknown;
  auto unknown_call = unknown.call("nope_command");
  EXPECT_FALSE(dispatcher.dispatch_command(unknown_call));
  // A declined call keeps its responder unused, so the caller can still answer it.
  EXPECT_FALSE(unknown_call.responder.answered());
}

}  // namespace
}  // namespace vd::startup
