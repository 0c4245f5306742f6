/*
 * Checks how a file is split into four ranges, how parts from an earlier attempt are measured, and
 * how they are joined into one temporary file. plan_http_chunks sets the ranges and part paths,
 * measure_existing_parts fills in what is already on disk, and join_http_chunks appends the parts
 * in order and deletes them. Since a join can stop half-way, the temporary file and the remaining
 * parts together hold the state, and the tests measure again before they resume a join.
 */
#include "engine/downloader/http_chunks.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::engine::downloader {
namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

TEST(HttpChunkPlan, SplitsIntoFourRangesWithTheRemainderLast) {
  struct Case {
    std::uint64_t size;
    std::array<Range, 4> ranges;
  };
  // Both ends are inclusive. The first three chunks get size / 4 rounded down and the last takes
  // the rest: 7 bytes split into 1, 1, 1 and 4. The sizes 2,097,151 and 2,097,152 show the effect
  // of one byte: the first gives three chunks of 524,287 and a last one of 524,290, the second
  // four equal ones.
  const std::array<Case, 4> cases{{
      {2'097'151, {{{0, 524'286}, {524'287, 1'048'573}, {1'048'574, 1'572'860}, {1'572'861, 2'097'150}}}},
      {2'097'152, {{{0, 524'287}, {524'288, 1'048'575}, {1'048'576, 1'572'863}, {1'572'864, 2'097'151}}}},
      {10'000'003,
       {{{0, 2'499'999}, {2'500'000, 4'999'999}, {5'000'000, 7'499'999}, {7'500'000, 10'000'002}}}},
      {7, {{{0, 0}, {1, 1}, {2, 2}, {3, 6}}}},
  }};
  for (const auto& [size, ranges] : cases) {
    const auto plan = plan_http_chunks("/d/v.mp4", size);
    // Adding up the lengths shows that the ranges cover the file with no byte lost or counted
    // twice.
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << i);
      EXPECT_EQ(plan[i].index, static_cast<int>(i));
      EXPECT_EQ(Range(plan[i].start, plan[i].end), ranges[i]);
      EXPECT_EQ(plan[i].part_path, std::filesystem::path("/d/v.mp4.part" + std::to_string(i)));
      EXPECT_EQ(plan[i].existing, 0u);
      covered += plan[i].length();
    }
    EXPECT_EQ(covered, size);
  }
  EXPECT_EQ(plan_http_chunks("/d/v.mp4", 10'000'003)[3].length(), 2'500'003u);
}

class HttpChunkFiles : public testing::Test {
 protected:
  // A quarter of the 2 MiB test file, 2,097,152 / 4, so all four chunks have the same length here.
  static constexpr std::size_t kChunk = 524'288;
  // The largest size_t serves as the marker because 0 is a real length: it would create an empty
  // part file.
  static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

  std::filesystem::path out() const { return dir_ / "v.mp4"; }
  std::filesystem::path temporary() const { return partial_file_path(out()); }

  // The 2 MiB file whose chunk i is all the letter 'a' + i.
  static std::string whole_file() {
    // A different letter per chunk makes a swapped, repeated or missing part show up in the joined
    // content.
    std::string content;
    for (std::size_t i = 0; i < 4; ++i) {
      content.append(kChunk, static_cast<char>('a' + i));
    }
    return content;
  }

  // A plan of 2 MiB whose part i holds the first `lengths[i]` bytes of chunk i (kMissing: no part file).
  HttpChunkPlan plan_with_parts(const std::array<std::size_t, 4>& lengths) const {
    auto plan = plan_http_chunks(out(), 2'097'152);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (lengths[i] != kMissing) {
        test::write_file(plan[i].part_path, std::string(lengths[i], static_cast<char>('a' + i)));
      }
    }
    return plan;
  }

  // Lists the parts still on disk in index order, so tests can see which ones a join has deleted.
  std::vector<std::string> part_names() const {
    std::vector<std::string> names;
    for (int i = 0; i < kHttpChunkCount; ++i) {
      if (std::filesystem::exists(part_file_path(out(), i))) {
        names.push_back(part_file_path(out(), i).filename().string());
      }
    }
    return names;
  }

  test::TempDir dir_;
};

TEST_F(HttpChunkFiles, MeasuresPartsAndRestartsOverLongOnes) {
  // One part of each kind: complete, partial, one byte too long, and absent. The long one cannot
  // be a beginning of its chunk, so it is deleted and counts as 0. That leaves 524,288 + 100 =
  // 524,388 bytes to resume from.
  auto plan = plan_with_parts({kChunk, 100, kChunk + 1, kMissing});
  const auto resumed = measure_existing_parts(plan, temporary());
  ASSERT_TRUE(resumed) << resumed.error().debug();
  EXPECT_EQ(*resumed, kChunk + 100u);
  EXPECT_TRUE(plan[0].complete());
  EXPECT_EQ(plan[1].existing, 100u);
  EXPECT_EQ(plan[2].existing, 0u);
  EXPECT_FALSE(std::filesystem::exists(plan[2].part_path));
  EXPECT_EQ(plan[3].existing, 0u);
  for (const auto& chunk : plan) {
    EXPECT_FALSE(chunk.joined);
  }
}

// What a join that stopped part-way (or a single stream's beginning) left in the temporary file counts only
// where part 0 is gone, for the leading chunks it covers whose parts are gone too.
TEST_F(HttpChunkFiles, MeasuresTheChunksAStoppedJoinLeftInTheTemporaryFile) {
  // joined marks a chunk whose bytes are taken from the temporary file; its existing is then the
  // full chunk length although no part file is there.
  struct Case {
    const char* label;
    std::size_t temporary;  // bytes of the file's beginning in the temporary file; kMissing: none
    std::array<std::size_t, 4> parts;
    std::array<bool, 4> joined;
    std::array<std::uint64_t, 4> existing;
  };
  // In the first row the temporary file covers chunk 0 and 1000 bytes of chunk 1. Part 1 is still
  // there, so chunk 1 is counted from its part and not as joined. The same rule keeps the last
  // chunk unjoined when its part was appended but not deleted. A temporary file longer than the
  // whole file cannot be its beginning and is ignored.
  const std::array<Case, 7> cases{{
      {"cut off while appending part 1", kChunk + 1000, {kMissing, kChunk, kChunk, kChunk},
       {true, false, false, false}, {kChunk, kChunk, kChunk, kChunk}},
      {"stopped at a short part 2", 2 * kChunk, {kMissing, kMissing, kChunk - 1, kChunk},
       {true, true, false, false}, {kChunk, kChunk, kChunk - 1, kChunk}},
      {"every part appended", 4 * kChunk, {kMissing, kMissing, kMissing, kMissing},
       {true, true, true, true}, {kChunk, kChunk, kChunk, kChunk}},
      {"the last part appended but not deleted", 4 * kChunk, {kMissing, kMissing, kMissing, kChunk},
       {true, true, true, false}, {kChunk, kChunk, kChunk, kChunk}},
      {"part 0 still there", 2 * kChunk, {kChunk, kMissing, kChunk, kChunk},
       {false, false, false, false}, {kChunk, 0, kChunk, kChunk}},
      {"shorter than chunk 0", kChunk - 1, {kMissing, kChunk, kChunk, kChunk},
       {false, false, false, false}, {0, kChunk, kChunk, kChunk}},
      {"longer than the file", 4 * kChunk + 1, {kMissing, kMissing, kChunk, kChunk},
       {false, false, false, false}, {0, 0, kChunk, kChunk}},
  }};
  // The extra byte makes the content long enough for the row that needs one byte more than the
  // whole file.
  const auto content = whole_file() + "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one folder, so files from the previous row must go or they would be measured
    // again.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    auto plan = plan_with_parts(c.parts);
    test::write_file(temporary(), content.substr(0, c.temporary));
    const auto resumed = measure_existing_parts(plan, temporary());
    ASSERT_TRUE(resumed) << resumed.error().debug();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].joined, c.joined[i]) << "chunk " << i;
      EXPECT_EQ(plan[i].existing, c.existing[i]) << "chunk " << i;
      total += c.existing[i];
    }
    EXPECT_EQ(*resumed, total);
  }
}

TEST_F(HttpChunkFiles, JoinsPartsInOrderAndLeavesNoPart) {
  auto plan = plan_with_parts({kChunk, kChunk, kChunk, kChunk});
  // Part 0 exists, so these bytes do not count as a joined beginning, and the join must replace
  // them instead of appending to them.
  test::write_file(temporary(), "stale bytes from an earlier single stream that must go");
  ASSERT_TRUE(measure_existing_parts(plan, temporary()));
  ASSERT_TRUE(join_http_chunks(plan, temporary()));
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 2 MiB.
  EXPECT_TRUE(test::read_file(temporary()) == whole_file());
  EXPECT_EQ(part_names(), std::vector<std::string>{});
}

TEST_F(HttpChunkFiles, AJoinThatStopsAtAShortPartIsTakenUpWhereItStopped) {
  auto plan = plan_with_parts({kChunk, kChunk, kChunk - 1, kChunk});
  ASSERT_TRUE(measure_existing_parts(plan, temporary()));
  const auto joined = join_http_chunks(plan, temporary());
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), app::AppError::other("Chunk 2 is incomplete (524287/524288 bytes)"));
  // Parts 0 and 1 were appended and deleted before the short one was met. Part 2 adds nothing to
  // the temporary file, and parts 2 and 3 stay on disk for the next attempt.
  EXPECT_TRUE(test::read_file(temporary()) == whole_file().substr(0, 2 * kChunk));
  EXPECT_EQ(part_names(), (std::vector<std::string>{"v.mp4.part2", "v.mp4.part3"}));

  // The next attempt fetches the missing byte into part 2, then joins again.
  test::write_file(plan[2].part_path, std::string(kChunk, 'c'));
  // The plan still describes the disk as it was before the join, so it must be measured again.
  // That marks chunks 0 and 1 as joined, and the next join then starts at part 2.
  ASSERT_TRUE(measure_existing_parts(plan, temporary()));
  EXPECT_TRUE(plan[0].joined && plan[1].joined && !plan[2].joined);
  ASSERT_TRUE(join_http_chunks(plan, temporary()));
  EXPECT_TRUE(test::read_file(temporary()) == whole_file());
  EXPECT_EQ(part_names(), std::vector<std::string>{});
}

TEST_F(HttpChunkFiles, AJoinCutOffWhileAppendingDropsTheCutOffBytesAndAppendsThatPartAgain) {
  auto plan = plan_with_parts({kMissing, kChunk, kChunk, kChunk});
  // Imitates a join that died 1000 bytes into part 1, after part 0 was deleted. The join has to
  // cut the file back to 524,288 bytes before it appends part 1 in full; otherwise those 1000
  // bytes would appear twice.
  test::write_file(temporary(), whole_file().substr(0, kChunk + 1000));
  ASSERT_TRUE(measure_existing_parts(plan, temporary()));
  ASSERT_TRUE(join_http_chunks(plan, temporary()));
  EXPECT_TRUE(test::read_file(temporary()) == whole_file());
  EXPECT_EQ(part_names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vd::engine::downloader
