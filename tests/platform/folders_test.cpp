/*
 * Checks how the folder and locale lookups choose among environment variables and their fallbacks.
 * The tests are mostly tables: a row gives the variables, with nullopt or a null pointer for
 * unset, and the expected result. The environment is set up afresh for each row before the lookup
 * is called. The downloads lookup is the exception and runs in a child process, with its settings
 * file written beforehand.
 */
#include "platform/folders.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/user_locale.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

TEST(Folders, XdgBaseFolders) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<fs::path> data;
    std::optional<fs::path> config;
  };
  // An empty or relative value counts as unset and leads to the folder under HOME. The first row
  // expects the same path twice because the loop below gives both variables the same value.
  const Case cases[] = {
      {"/x/data", "/h", "/x/data", "/x/data"},
      {std::nullopt, "/h", "/h/.local/share", "/h/.config"},
      {"", "/h", "/h/.local/share", "/h/.config"},
      {"relative/dir", "/h", "/h/.local/share", "/h/.config"},
  };
  for (const auto& [xdg, home, data, config] : cases) {
    test::ScopedEnv env;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      xdg ? env.set(name, *xdg) : env.unset(name);
    }
    home ? env.set("HOME", *home) : env.unset("HOME");
    EXPECT_EQ(user_data_dir(), data) << xdg.value_or("(unset)");
    EXPECT_EQ(user_config_dir(), config) << xdg.value_or("(unset)");
  }
}

TEST(Folders, ExecutableFolderIsTheAppImagesOwnWhenRunFromOne) {
  // This is the answer expected whenever the image variables do not apply to the running program.
  const auto real = fs::read_symlink("/proc/self/exe").parent_path();
  // The image's mount holds the running executable; another image's mount, or none, means the variables were
  // inherited from a program started from that other image.
  const auto mount = real.parent_path().string();
  struct Case {
    std::optional<std::string> image;
    std::optional<std::string> mount;
    fs::path folder;
  };
  // The first two rows match, with the mount being the parent of the executable's folder or that
  // folder itself. The row with "x" added shares no folder with the executable although its text
  // begins with the real mount, so a plain comparison of the beginnings is not the rule. A
  // relative image path is refused even when the mount fits.
  const Case cases[] = {
      {"/home/user/Apps/RizuviDodizEdivededir.AppImage", mount, "/home/user/Apps"},
      {"/home/user/Apps/RizuviDodizEdivededir.AppImage", real.string(), "/home/user/Apps"},
      {"/home/user/Apps/Other.AppImage", "/tmp/.mount_OtherX1", real},
      {"/home/user/Apps/Other.AppImage", std::nullopt, real},
      {"/home/user/Apps/Other.AppImage", mount + "x", real},
      {std::nullopt, mount, real},
      {"", mount, real},
      {"Apps/RizuviDodizEdivededir.AppImage", mount, real},
  };
  for (const auto& [image, image_mount, folder] : cases) {
    test::ScopedEnv env;
    image ? env.set("APPIMAGE", *image) : env.unset("APPIMAGE");
    image_mount ? env.set("APPDIR", *image_mount) : env.unset("APPDIR");
    EXPECT_EQ(exe_dir(), folder) << image.value_or("(unset)") << " mounted at " << image_mount.value_or("(unset)");
  }
}

TEST(Folders, TempDirOrder) {
  struct Case {
    const char* temp;
    const char* tmp;
    const char* tmpdir;
    const char* expected;
  };
  // The first variable with a non-empty value wins, in the order TEMP, TMP, TMPDIR. In the third
  // row two empty strings are passed over and "/c" is taken.
  constexpr Case kCases[] = {
      {"/a", "/b", "/c", "/a"},
      {nullptr, "/b", "/c", "/b"},
      {"", "", "/c", "/c"},
      {nullptr, nullptr, nullptr, "/tmp"},
  };
  for (const auto& [temp, tmp, tmpdir, expected] : kCases) {
    test::ScopedEnv env;
    temp ? env.set("TEMP", temp) : env.unset("TEMP");
    tmp ? env.set("TMP", tmp) : env.unset("TMP");
    tmpdir ? env.set("TMPDIR", tmpdir) : env.unset("TMPDIR");
    EXPECT_EQ(temp_dir(), fs::path(expected)) << expected;
  }
}

// The desktop's user folders file is read once per process, so each case runs in a child.
std::string downloads_with(const fs::path& home, const std::optional<std::string>& user_dirs) {
  const test::TempDir config;
  // Without a value no file is written, which is a different case from a file that lacks the
  // downloads entry.
  if (user_dirs) {
    test::write_file(config / "user-dirs.dirs", *user_dirs);
  }
  // The child hands its result back as text, so a missing folder has to be spelled as "(none)".
  const auto result = test::run_in_child([&] {
    test::ScopedEnv env;
    env.set("HOME", home.string()).set("XDG_CONFIG_HOME", config.path().string());
    return downloads_dir().value_or("(none)").string();
  });
  EXPECT_EQ(result.exit_code, 0);
  return result.output;
}

TEST(Folders, DownloadsFromUserFoldersElseHome) {
  const test::TempDir home;
  // $HOME inside the file must become the home given to the child. The other two calls, one with
  // just a desktop entry and one with no file, both end at Downloads under that home.
  EXPECT_EQ(downloads_with(home.path(), "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"),
            (home / "Telechargements").string());
  EXPECT_EQ(downloads_with(home.path(), "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"), (home / "Downloads").string());
  EXPECT_EQ(downloads_with(home.path(), std::nullopt), (home / "Downloads").string());
}

TEST(UserLocale, FirstNonEmptyVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> expected;
  };
  // The encoding and the modifier are cut off and the underscore becomes a hyphen, so
  // "zh_TW.UTF-8@radical" gives "zh-TW". The first non-empty variable decides alone: "C" in LC_ALL
  // gives no name even though the two after it hold a usable one.
  const Case cases[] = {
      {"zh_CN.UTF-8", "en_US.UTF-8", "fr_FR", "zh-CN"},
      {"", "zh_TW.UTF-8@radical", "en_US", "zh-TW"},
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", std::nullopt},
      {nullptr, "POSIX", "zh_CN", std::nullopt},
      {nullptr, nullptr, "C.UTF-8", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& [lc_all, lc_messages, lang, expected] : cases) {
    test::ScopedEnv env;
    lc_all ? env.set("LC_ALL", lc_all) : env.unset("LC_ALL");
    lc_messages ? env.set("LC_MESSAGES", lc_messages) : env.unset("LC_MESSAGES");
    lang ? env.set("LANG", lang) : env.unset("LANG");
    EXPECT_EQ(user_locale_name(), expected) << (lang ? lang : "(unset)");
  }
}

}  // namespace
}  // namespace vd::platform
