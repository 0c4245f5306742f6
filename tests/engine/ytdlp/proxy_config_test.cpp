#include "engine/ytdlp/proxy_config.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ProxyConfig, OnlyAProxyWithCredentialsLeavesTheCommandLine) {
  const std::array<ArgList, 4> untouched{{
      {"-J", "--", "https://v.test/"},
      {"--proxy", "http://127.0.0.1:3128", "--", "https://v.test/"},
      {"--proxy", "socks5://proxy.test:1080/"},
      {"-J", "--proxy"},
  }};
  for (const auto& original : untouched) {
    ArgList args = original;
    const auto moved = move_proxy_credentials_to_config(args);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(moved->has_value()) << args.at(1);
    EXPECT_EQ(args, original);
  }
}

TEST(ProxyConfig, CredentialsGoToAPrivateFileThatGoesWithTheFolder) {
  ArgList args{"-J", "--proxy", "http://walker:s3'c ret@127.0.0.1:3128", "--", "https://v.test/"};
  fs::path file;
  {
    auto moved = move_proxy_credentials_to_config(args);
    ASSERT_TRUE(moved && moved->has_value());
    ASSERT_EQ(args.size(), 5U);
    EXPECT_EQ(args[1], "--config-locations");
    file = args[2];
    EXPECT_EQ((ArgList{args[0], args[3], args[4]}), (ArgList{"-J", "--", "https://v.test/"}));
    EXPECT_EQ(file.parent_path(), (*moved)->path());
    EXPECT_EQ(mode_of(file.parent_path()), 0700U);
    EXPECT_EQ(mode_of(file), 0600U);
    EXPECT_EQ(test::read_file(file), "# coding: utf-8\n--proxy 'http://walker:s3'\"'\"'c ret@127.0.0.1:3128'\n");
  }
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
}  // namespace vd::engine::ytdlp
