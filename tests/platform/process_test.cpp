/*
 * Runs real shell scripts as child processes and checks how they are started, read, waited for and
 * killed. A typical test writes a script to a temporary folder, spawns it through
 * script_command(), takes its output pipe or captures both streams, and compares the text and the
 * exit status. Scripts that must pause wait for a flag file or sleep for minutes, so the test
 * decides when they end. Process death is confirmed outside the class under test, through /proc
 * and waitid().
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/cancel_deadline.h"
#include "support/fake_tool.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

// Hang guards only: every wait below ends on a condition long before these.
constexpr auto kGuard = 20s;

Command script_command(const std::filesystem::path& script, std::vector<std::string> args = {}) {
  Command command;
  command.program = script.string();
  command.args = std::move(args);
  return command;
}

// There is no Child to return after a failed spawn, so the run is aborted once the reason has been
// recorded.
Child spawn_or_fail(const Command& command) {
  auto child = Child::spawn(command);
  if (!child) {
    ADD_FAILURE() << "spawn failed: " << child.error().message();
    std::abort();
  }
  return std::move(*child);
}

// Stops at the first status that is not a line. A timeout or a cancel is recorded as a failure,
// but the lines read so far are still returned for the caller's comparison.
std::vector<std::string> read_all_lines(OutputPipe& pipe) {
  std::vector<std::string> lines;
  std::string line;
  const auto guard = CancelToken().with_deadline(CancelToken::Clock::now() + kGuard);
  ReadStatus status;
  while ((status = pipe.read_line(line, guard)) == ReadStatus::Line) {
    lines.push_back(line);
  }
  EXPECT_EQ(status, ReadStatus::End) << "the stream did not end";
  return lines;
}

// True when the process is gone or only a zombie (dead, waiting for its parent).
bool is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return true;
  }
  // The program name stands in parentheses and may itself hold spaces or a ')', so the search runs
  // from the end. In "42 (a) b) S 1" the last ')' is at index 8 and the state letter at 10.
  const auto state_at = text.rfind(')') + 2;
  return state_at < text.size() && (text[state_at] == 'Z' || text[state_at] == 'X');
}

// Polls because a grandchild is not ours to wait for, and its death after a kill may take a moment
// to show.
bool becomes_dead(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kGuard;
  while (!is_dead(pid)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool is_ours_unreaped(ProcessId pid) {
  siginfo_t info{};
  // WNOWAIT leaves the status in place, so asking does not reap the child. With WNOHANG the call
  // also succeeds for a child still running; it fails once the child has been reaped.
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  test::TempDir dir;
  // The brackets make empty arguments and spaces visible in the output. A shell in between would
  // have expanded $HOME and * or split at the semicolon.
  const auto script = test::write_script(dir.path(), "args", R"(for a in "$@"; do printf '<%s>\n' "$a"; done)");
  const std::vector<std::string> args = {"two words", "", "$HOME", "a;b|c", "'quoted\"", "*", "--", "-x"};
  auto result = run_and_capture(script_command(script, args));
  ASSERT_TRUE(result.has_value());
  std::string expected;
  for (const auto& arg : args) {
    expected += "<" + arg + ">\n";
  }
  EXPECT_EQ(result->out, expected);
  EXPECT_TRUE(result->status.success());
}

TEST(Process, TheChildGetsExactlyTheEnvironmentItWasGiven) {
  test::TempDir dir;
  // The form ${VD_GONE-unset} prints "unset" for a variable that is absent but not for an empty
  // one, so this tells removal from blanking.
  const auto script = test::write_script(dir.path(), "env", R"(printf '%s|%s\n' "$VD_SET" "${VD_GONE-unset}")");
  ::setenv("VD_GONE", "inherited", 1);
  auto command = script_command(script);
  command.environment.set("VD_SET", "value with = sign");
  command.environment.unset("VD_GONE");
  auto result = run_and_capture(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "value with = sign|unset\n");
}

TEST(Process, StandardInputIsTheNullDevice) {
  test::TempDir dir;
  const auto script = test::write_script(dir.path(), "cat", "cat; echo end");
  // cat ends at once on the null device. With an input that stays open it would wait until the
  // deadline and be killed, and "end" would be missing.
  auto result = run_and_capture(script_command(script), CancelToken().with_deadline(CancelToken::Clock::now() + kGuard));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "end\n");
  EXPECT_TRUE(result->status.success());
}

TEST(Process, TheChildGetsNoDescriptorButItsThreeStreams) {
  // A pipe as another library may hold it for a moment: open across exec.
  int stray[2] = {-1, -1};
  ASSERT_EQ(::pipe(stray), 0);
  // $$ is the shell's own pid, so the listing shows the descriptors of the process that was
  // started.
  auto result = run_and_capture(Command{.program = "/bin/sh", .args = {"-c", "ls /proc/$$/fd"}},
                                CancelToken().with_deadline(CancelToken::Clock::now() + kGuard));
  ::close(stray[0]);
  ::close(stray[1]);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "0\n1\n2\n");
}

TEST(Process, BareNamesAreFoundOnTheChildsSearchPath) {
  test::TempDir dir;
  test::write_version_tool(dir.path() / "bin", "vd-fake-tool", "1.2.3");
  Command command;
  command.program = "vd-fake-tool";
  command.args = {"--version"};
  // The search has to get past a missing folder and an empty entry before it reaches the tool. The
  // path is set on the command alone, so finding the tool shows that the child's PATH is used and
  // not the caller's.
  command.environment.set("PATH", "/nonexistent::" + (dir.path() / "bin").string());
  auto result = run_and_capture(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "1.2.3\n");

  command.environment.set("PATH", "/nonexistent");
  EXPECT_EQ(Child::spawn(command).error(), std::errc::no_such_file_or_directory);
}

TEST(Process, ProgramsThatCannotStartAreErrors) {
  test::TempDir dir;
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  // A file without execute permission, a missing file, a folder and an empty name. The failure
  // must come from spawn() itself and not later as an exit status.
  for (const std::string& program :
       {plain.string(), (dir.path() / "missing").string(), dir.path().string(), std::string()}) {
    Command command;
    command.program = program;
    EXPECT_FALSE(Child::spawn(command).has_value()) << program;
  }
}

TEST(Process, ExitStatusIsTheCodeOrNonZeroForASignal) {
  test::TempDir dir;
  struct Case {
    const char* body;
    ExitStatus expected;
  };
  // Death by a signal is reported as 128 plus its number, with the signal kept beside it: SIGTERM
  // is 15 and gives 143, SIGKILL is 9 and gives 137.
  const Case cases[] = {
      {"exit 0", {0, std::nullopt}},
      {"exit 3", {3, std::nullopt}},
      {"kill -TERM $$", {128 + SIGTERM, SIGTERM}},
      {"kill -KILL $$", {128 + SIGKILL, SIGKILL}},
  };
  for (const auto& c : cases) {
    const auto script = test::write_script(dir.path(), "status", c.body);
    auto child = spawn_or_fail(script_command(script));
    EXPECT_EQ(child.wait(), c.expected) << c.body;
    // Reaping after a wait must still give the status that the wait saw.
    EXPECT_EQ(child.reap(), c.expected) << c.body;
  }
}

TEST(Process, ReadLineSplitsAtLineFeedsAndKeepsTheLastUnfinishedLine) {
  test::TempDir dir;
  // A carriage return goes when a line feed follows it and stays in the middle of a line. The
  // empty line is kept, and "last" arrives as a line although the stream ends without a line feed.
  const auto script = test::write_script(dir.path(), "lines", R"(printf 'one\r\ntwo\n\nthree\rfour\nlast')");
  auto child = spawn_or_fail(script_command(script));
  auto out = child.take_stdout();
  ASSERT_TRUE(out.has_value());
  // The pipe can be taken once; a second call gets nothing.
  EXPECT_FALSE(child.take_stdout().has_value());
  EXPECT_EQ(read_all_lines(*out), (std::vector<std::string>{"one", "two", "", "three\rfour", "last"}));
  std::string line;
  EXPECT_EQ(out->read_line(line), ReadStatus::End);
  EXPECT_TRUE(child.wait().success());
}

// What a stream gives to its end: short lines as they are, long ones as their length, drops as "dropped".
std::vector<std::string> read_all_outcomes(OutputPipe& pipe) {
  std::vector<std::string> outcomes;
  std::string line;
  const auto guard = CancelToken().with_deadline(CancelToken::Clock::now() + kGuard);
  ReadStatus status;
  // Unlike read_all_lines(), this loop goes on past a dropped line.
  while (reads_on(status = pipe.read_line(line, guard))) {
    if (status == ReadStatus::Overlong) {
      outcomes.emplace_back("dropped");
    } else {
      // Long lines are reduced to their length, so a failed comparison does not print the whole
      // line.
      outcomes.push_back(line.size() < 64 ? line : std::to_string(line.size()) + " bytes");
    }
  }
  EXPECT_EQ(status, ReadStatus::End) << "the stream did not end";
  return outcomes;
}

TEST(Process, ReadLineDropsALinePastTheLimitOnceAndGoesOn) {
  test::TempDir dir;
  // The line of a's is exactly at the limit and comes through whole; the b's are one byte over and
  // are dropped once. The c's are also one over and have no line ending, so the drop must be
  // reported at the end of the stream too.
  const auto script = test::write_script(dir.path(), "long-lines", fmt::format(R"(printf 'first\n'
head -c {0} /dev/zero | tr '\0' a; printf '\n'
head -c {1} /dev/zero | tr '\0' b; printf '\r\n'
printf 'after\n'
head -c {1} /dev/zero | tr '\0' c)", kOutputLineLimit, kOutputLineLimit + 1));
  auto child = spawn_or_fail(script_command(script));
  auto out = child.take_stdout();
  EXPECT_EQ(read_all_outcomes(*out), (std::vector<std::string>{"first", std::to_string(kOutputLineLimit) + " bytes",
                                                                "dropped", "after", "dropped"}));
  EXPECT_TRUE(child.wait().success());
}

// A 256 MiB line costs one look at each byte and no more memory than the limit: it is dropped, and the line
// after it still arrives.
TEST(Process, ReadLineOfAHugeLineHoldsLittleMemory) {
  test::TempDir dir;
  const auto script = test::write_script(dir.path(), "huge-line",
                                         "head -c 268435456 /dev/zero | tr '\\0' x\nprintf '\\nend\\n'");
  auto child = spawn_or_fail(script_command(script));
  auto out = child.take_stdout();
  // Both readings come after the spawn and right before the read, so the difference below covers
  // the read itself and not the setup.
  const bool reset = test::reset_peak_resident_bytes();
  const auto before = test::peak_resident_bytes();
  EXPECT_EQ(read_all_outcomes(*out), (std::vector<std::string>{"dropped", "end"}));
  // Sanitizers add memory of their own, which would make the bound meaningless. The 32 MiB allowed
  // is an eighth of the line's size, so a reader that stored the line would fail.
  if (!test::kSanitizedBuild) {
    EXPECT_LT(test::peak_resident_bytes() - before, 32U * 1024 * 1024) << " peak reset: " << reset;
  }
  EXPECT_TRUE(child.wait().success());
}

TEST(Process, ReadLineSeesACancelAndATimeOutWhileTheChildIsSilent) {
  test::TempDir dir;
  const auto flag = dir.path() / "go";
  const auto script = test::write_script(
      dir.path(), "silent", "printf 'partial'\nwhile [ ! -e \"$1\" ]; do sleep 0.01; done\necho ' rest'\nexec sleep 300");
  auto child = spawn_or_fail(script_command(script, {flag.string()}));
  auto out = child.take_stdout();
  std::string line;
  // "partial" has no line feed yet, so the read runs out of time. The bytes already received must
  // be kept: after this timeout and the cancel below, the final read still returns "partial rest".
  EXPECT_EQ(out->read_line(line, {}, 50ms), ReadStatus::TimedOut);
  CancelToken cancel;
  {
    const test::CancelDeadline deadline("the cancelled read");
    // The cancel may come before the read starts or while it is blocked, and both must end in
    // Cancelled.
    std::thread canceller([&] { cancel.cancel(); });
    EXPECT_EQ(out->read_line(line, cancel), ReadStatus::Cancelled);
    canceller.join();
  }

  // Opening the stream creates the file, which is what the script is waiting for.
  std::ofstream(flag) << "";
  EXPECT_EQ(out->read_line(line, CancelToken().with_deadline(CancelToken::Clock::now() + kGuard)), ReadStatus::Line);
  EXPECT_EQ(line, "partial rest");
}

TEST(Process, TwoChildrenEachSeeTheEndOfTheirOwnOutput) {
  test::TempDir dir;
  const auto flag = dir.path() / "go";
  const auto waiter = test::write_script(dir.path(), "waiter",
                                         "echo first\nwhile [ ! -e \"$1\" ]; do sleep 0.01; done\necho done");
  const auto sleeper = test::write_script(dir.path(), "sleeper", "echo second\nexec sleep 300");

  // Started from two threads at once, so the second pipe is made while the first child is being started.
  std::optional<Child> first;
  std::optional<Child> second;
  std::thread a([&] { first.emplace(spawn_or_fail(script_command(waiter, {flag.string()}))); });
  std::thread b([&] { second.emplace(spawn_or_fail(script_command(sleeper))); });
  a.join();
  b.join();
  auto first_out = first->take_stdout();
  auto second_out = second->take_stdout();
  std::string line;
  // Reading this line first proves that the sleeper is up and running before the other child is
  // allowed to finish.
  ASSERT_EQ(second_out->read_line(line), ReadStatus::Line);
  EXPECT_EQ(line, "second");

  std::ofstream(flag) << "";
  // The sleeper still runs; had it inherited the first pipe's write end, this would hang until the guard.
  EXPECT_EQ(read_all_lines(*first_out), (std::vector<std::string>{"first", "done"}));
  EXPECT_TRUE(first->wait().success());
  // The sleeper must still be alive here, or the end of the first stream would prove nothing about
  // inherited pipes.
  EXPECT_FALSE(second->try_wait().has_value());
}

TEST(Process, KillProcessTreeEndsAChildThatIgnoresTermAndItsGrandchild) {
  test::TempDir dir;
  // The ignored SIGTERM is inherited by the background sleep, so neither process dies from it. The
  // script prints the sleep's pid, which the test reads as the grandchild.
  const auto fake = test::write_script(dir.path(), "yt-dlp", "trap '' TERM\nsleep 300 &\necho $!\nwait");
  auto child = spawn_or_fail(script_command(fake));
  auto out = child.take_stdout();
  std::string line;
  ASSERT_EQ(out->read_line(line, CancelToken().with_deadline(CancelToken::Clock::now() + kGuard)), ReadStatus::Line);
  const pid_t grandchild = std::stoi(line);

  ::kill(-static_cast<pid_t>(child.pid()), SIGTERM);
  EXPECT_FALSE(child.try_wait().has_value()) << "the fake must survive SIGTERM";

  kill_process_tree(child.pid());
  const auto status = child.wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_NE(status.code, 0);
  EXPECT_TRUE(becomes_dead(grandchild));

  const auto pid = child.pid();
  // While the child is unreaped its pid cannot be given to another process, so a late kill by pid
  // cannot hit a stranger.
  EXPECT_TRUE(is_ours_unreaped(pid)) << "a waited child stays unreaped until reap()";
  child.reap();
  EXPECT_FALSE(is_ours_unreaped(pid));
}

TEST(Process, DroppingAChildKillsItsGroupAndReapsIt) {
  test::TempDir dir;
  // The exec turns the shell into a second sleep, so nothing in the script would end the
  // background one; it has to die with the group.
  const auto fake = test::write_script(dir.path(), "tree", "sleep 300 &\necho $!\nexec sleep 300");
  ProcessId pid = 0;
  pid_t grandchild = 0;
  {
    auto child = spawn_or_fail(script_command(fake));
    pid = child.pid();
    auto out = child.take_stdout();
    std::string line;
    ASSERT_EQ(out->read_line(line, CancelToken().with_deadline(CancelToken::Clock::now() + kGuard)),
              ReadStatus::Line);
    grandchild = std::stoi(line);
  }
  // Dropping the child reaps it before the block is left, so these two checks need no polling. The
  // grandchild has another parent to reap it and is polled.
  EXPECT_FALSE(is_ours_unreaped(pid));
  EXPECT_TRUE(is_dead(static_cast<pid_t>(pid)));
  EXPECT_TRUE(becomes_dead(grandchild));
}

TEST(Process, WaitKillsTheTreeWhenItsTokenTrips) {
  test::TempDir dir;
  // An ignored signal stays ignored across exec, so the sleep does not react to SIGTERM and wait()
  // has to use SIGKILL to return.
  const auto script = test::write_script(dir.path(), "forever", "trap '' TERM\nexec sleep 300");
  auto child = spawn_or_fail(script_command(script));
  const auto token = CancelToken().with_deadline(CancelToken::Clock::now() + 100ms);
  const auto status = child.wait(token);
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_TRUE(token.deadline_passed());
}

TEST(Process, CaptureDrainsBothStreamsOfAChattyChild) {
  test::TempDir dir;
  // Far more than a pipe holds on each stream, stderr first: reading one stream at a time would deadlock.
  const auto script = test::write_script(
      dir.path(), "chatty", "head -c 1048576 /dev/zero | tr '\\0' e >&2\nhead -c 300000 /dev/zero | tr '\\0' o\nexit 4");
  auto result = run_and_capture(script_command(script), CancelToken().with_deadline(CancelToken::Clock::now() + kGuard));
  ASSERT_TRUE(result.has_value());
  // The exact sizes show that output still in the pipes when the child exits is not lost.
  EXPECT_EQ(result->err, std::string(1048576, 'e'));
  EXPECT_EQ(result->out, std::string(300000, 'o'));
  EXPECT_EQ(result->status.code, 4);
}

// A stream that would pass the limit ends the capture: what fits is kept and the child is killed; a stream of
// exactly the limit is whole.
TEST(Process, CaptureStopsAStreamAtItsLimit) {
  constexpr std::size_t kLimit = 1024 * 1024;
  struct Case {
    std::string_view body;
    bool over_limit;
  };
  // The first two run without end on one stream each. The third writes 1048576 bytes, exactly
  // kLimit, and must finish with its own exit code 3.
  static constexpr std::array kCases = {
      Case{"exec yes", true},
      Case{"exec yes >&2", true},
      Case{"head -c 1048576 /dev/zero | tr '\\0' y\nexit 3", false},
  };
  test::TempDir dir;
  for (const auto& c : kCases) {
    const auto script = test::write_script(dir.path(), "endless", c.body);
    auto child = spawn_or_fail(script_command(script));
    const auto result = capture(child, CancelToken().with_deadline(CancelToken::Clock::now() + kGuard), kLimit);
    EXPECT_EQ(result.over_limit, c.over_limit) << c.body;
    // A script here writes to one stream and leaves the other empty, so the sum is the size of the
    // stream under test. A capture that kept the excess would come out larger than the limit.
    EXPECT_EQ(result.out.size() + result.err.size(), kLimit) << c.body;
    EXPECT_EQ(result.status.code, c.over_limit ? 128 + SIGKILL : 3) << c.body;
  }
}

TEST(Process, CaptureWithADeadlineKillsAChildThatNeverExits) {
  test::TempDir dir;
  // Both lines are written before the script hangs, and they must be kept even though the deadline
  // then kills the tree.
  const auto script = test::write_script(dir.path(), "hang", "echo started\necho warn >&2\ntrap '' TERM\nsleep 300 &\nwait");
  const auto token = CancelToken().with_deadline(CancelToken::Clock::now() + 200ms);
  const auto started = std::chrono::steady_clock::now();
  auto result = run_and_capture(script_command(script), token);
  ASSERT_TRUE(result.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, kGuard);
  EXPECT_TRUE(token.deadline_passed());
  EXPECT_EQ(result->status.signal, SIGKILL);
  EXPECT_EQ(result->out, "started\n");
  EXPECT_EQ(result->err, "warn\n");
}

TEST(Process, CaptureReturnsAtTheExitEvenWhenADescendantKeepsThePipeOpen) {
  test::TempDir dir;
  // The background sleep holds the write end of the pipe after the shell has gone. A capture that
  // waited for the end of the stream would run until its deadline instead of returning at the
  // exit.
  const auto script = test::write_script(dir.path(), "leaves", "sleep 300 &\necho bye");
  auto child = spawn_or_fail(script_command(script));
  const auto result = capture(child, CancelToken().with_deadline(CancelToken::Clock::now() + kGuard));
  EXPECT_TRUE(result.status.success());
  EXPECT_EQ(result.out, "bye\n");
}

TEST(Process, DiscardedStreamsHaveNoPipe) {
  test::TempDir dir;
  const auto script = test::write_script(dir.path(), "both", "echo out\necho err >&2");
  auto command = script_command(script);
  // The script still writes to stderr, but with no pipe for it the captured text stays empty.
  command.stderr_mode = Output::Discard;
  auto result = run_and_capture(command);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->out, "out\n");
  EXPECT_EQ(result->err, "");
}

TEST(Process, KillProcessTreeRefusesIdsThatNameOurOwnGroup) {
  // The risky call is made in a forked helper, so a kill that did hit the caller's group would not
  // take the test run with it.
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  // The helper first moves to a process group of its own, since it starts in the group of the
  // test. It leaves through _exit(), which skips the exit handlers inherited from the test
  // program.
  if (helper == 0) {
    ::setpgid(0, 0);
    kill_process_tree(0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  // Had the helper been killed by a signal, WIFEXITED would be false.
  EXPECT_TRUE(WIFEXITED(status)) << "kill_process_tree(0) killed its caller's own group";
}

TEST(Process, ADetachedProgramRunsOnByItself) {
  test::TempDir dir;
  const auto marker = dir / "done";
  const auto started = Child::start_detached(Command{.program = "/bin/sh",
                                                     .args = {"-c", "sleep 0.2; touch '" + marker.string() + "'"},
                                                     .stdout_mode = Output::Discard,
                                                     .stderr_mode = Output::Discard});
  ASSERT_TRUE(started) << started.error().message();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // The loop also ends when the time is up, so the check after it decides the result.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the detached program was killed";
}

}  // namespace
}  // namespace vd::platform
