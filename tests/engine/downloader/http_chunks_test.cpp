#include "engine/downloader/http_chunks.h"

#include <array>
#include <string>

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
  const std::array<Case, 4> cases{{
      {2'097'151, {{{0, 524'286}, {524'287, 1'048'573}, {1'048'574, 1'572'860}, {1'572'861, 2'097'150}}}},
      {2'097'152, {{{0, 524'287}, {524'288, 1'048'575}, {1'048'576, 1'572'863}, {1'572'864, 2'097'151}}}},
      {10'000'003,
       {{{0, 2'499'999}, {2'500'000, 4'999'999}, {5'000'000, 7'499'999}, {7'500'000, 10'000'002}}}},
      {7, {{{0, 0}, {1, 1}, {2, 2}, {3, 6}}}},
  }};
  for (const auto& [size, ranges] : cases) {
    const auto plan = plan_http_chunks("/d/v.mp4", size);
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
  std::filesystem::path out() const { return dir_ / "v.mp4"; }

  // A plan of 2 MiB whose part i holds `lengths[i]` bytes of the letter 'a' + i.
  HttpChunkPlan plan_with_parts(const std::array<std::size_t, 4>& lengths) const {
    auto plan = plan_http_chunks(out(), 2'097'152);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      test::write_file(plan[i].part_path, std::string(lengths[i], static_cast<char>('a' + i)));
    }
    return plan;
  }

  test::TempDir dir_;
};

TEST_F(HttpChunkFiles, MeasuresPartsAndRestartsOverLongOnes) {
  auto plan = plan_with_parts({524'288, 100, 524'289, 0});
  std::filesystem::remove(plan[3].part_path);
  const auto resumed = measure_existing_parts(plan);
  ASSERT_TRUE(resumed) << resumed.error().debug();
  EXPECT_EQ(*resumed, 524'288u + 100u);
  EXPECT_TRUE(plan[0].complete());
  EXPECT_EQ(plan[1].existing, 100u);
  EXPECT_EQ(plan[2].existing, 0u);
  EXPECT_FALSE(std::filesystem::exists(plan[2].part_path));
  EXPECT_EQ(plan[3].existing, 0u);
}

TEST_F(HttpChunkFiles, JoinsPartsInOrder) {
  const auto plan = plan_with_parts({524'288, 524'288, 524'288, 524'288});
  const auto temporary = partial_file_path(out());
  test::write_file(temporary, "stale bytes from an earlier join that must go");
  ASSERT_TRUE(join_http_chunks(plan, temporary));
  const auto joined = test::read_file(temporary);
  ASSERT_EQ(joined.size(), 2'097'152u);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(joined.find_first_not_of(static_cast<char>('a' + i), plan[i].start), i == 3 ? std::string::npos
                                                                                           : plan[i + 1].start);
  }
}

TEST_F(HttpChunkFiles, JoinStopsAtAShortPartKeepingTheValidBeginning) {
  const auto plan = plan_with_parts({524'288, 524'288, 524'287, 524'288});
  const auto temporary = partial_file_path(out());
  const auto joined = join_http_chunks(plan, temporary);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), app::AppError::other("Chunk 2 is incomplete (524287/524288 bytes)"));
  EXPECT_EQ(std::filesystem::file_size(temporary), 1'048'576u);
}

}  // namespace
}  // namespace vd::engine::downloader
