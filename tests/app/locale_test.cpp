/*
 * Checks which interface language is chosen and where the language files and the data folder lie.
 * The fixture points the XDG variables at temporary folders, and the tests then write ui_locale
 * and ui_locale_pending there by hand. get_preferred_locale always answers, going from the saved
 * file to LANG and then to English. take_pending_ui_locale answers only when a pending entry
 * exists, and uses that entry up.
 */
#include "app/locale.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Temporary settings and data folders, and a user locale.
class LocaleFiles : public ::testing::Test {
 protected:
  LocaleFiles() {
    // In POSIX, LC_ALL and LC_MESSAGES take precedence over LANG. They are removed so that LANG
    // alone describes the user's locale, whatever the shell had set.
    env_.set("XDG_CONFIG_HOME", config_.path().string())
        .set("XDG_DATA_HOME", (data_ / "share").string())
        .unset("LC_ALL")
        .unset("LC_MESSAGES")
        .set("LANG", "en_US.UTF-8");
  }

  [[nodiscard]] fs::path folder() const { return config_ / "rizuvidodizedivededir"; }
  void write_saved(std::string_view content) const { test::write_file(folder() / "ui_locale", content); }
  void write_pending(std::string_view content) const { test::write_file(folder() / "ui_locale_pending", content); }
  [[nodiscard]] bool pending_exists() const { return fs::exists(folder() / "ui_locale_pending"); }

  test::TempDir config_;
  test::TempDir data_;
  // Declared last and so destroyed first, before the folders that its variables name.
  test::ScopedEnv env_;
};

TEST_F(LocaleFiles, Paths) {
  EXPECT_EQ(ui_locale_path(), folder() / "ui_locale");
  EXPECT_EQ(ui_locale_pending_path(), folder() / "ui_locale_pending");
  EXPECT_EQ(app_data_dir(), data_ / "share" / "RizuviDodizEdivededir");
}

TEST_F(LocaleFiles, PreferredLocale) {
  struct Case {
    std::optional<std::string_view> saved;
    const char* lang;
    std::string_view expected;
  };
  // Whitespace around the saved value is dropped, but the rest has to be exactly "zh" or "en":
  // "ZH" and "zh-CN" count as nothing saved. LANG is read more loosely, so "ZH_cn" still gives
  // Chinese, and a language other than Chinese gives English.
  const Case cases[] = {
      {"zh\n", "en_US.UTF-8", "zh"},
      {" \ten\r\n", "zh_CN.UTF-8", "en"},
      {"ZH", "en_US.UTF-8", "en"},
      {"zh-CN", "en_US.UTF-8", "en"},
      {"fr", "zh_CN.UTF-8", "zh"},
      {"z\xffh", "zh_TW.UTF-8", "zh"},
      {std::nullopt, "zh_Hant_HK.UTF-8", "zh"},
      {std::nullopt, "ZH_cn", "zh"},
      {std::nullopt, "en_US.UTF-8", "en"},
      {std::nullopt, "ja_JP.UTF-8", "en"},
      {std::nullopt, "fr_FR", "en"},
      {std::nullopt, "C", "en"},
  };
  for (const auto& [saved, lang, expected] : cases) {
    // The cases share one folder, so a case without a saved value must not find the one before it.
    fs::remove(folder() / "ui_locale");
    if (saved) {
      write_saved(*saved);
    }
    env_.set("LANG", lang);
    EXPECT_EQ(get_preferred_locale(), expected) << saved.value_or("(none)") << " / " << lang;
  }
}

TEST_F(LocaleFiles, PendingIsTakenOnce) {
  write_pending("en\n");
  write_saved("zh");
  EXPECT_EQ(take_pending_ui_locale(), "en");
  EXPECT_FALSE(pending_exists());
  // The saved "zh" is still there, yet without a pending entry the answer is none.
  EXPECT_EQ(take_pending_ui_locale(), std::nullopt);
  EXPECT_TRUE(fs::exists(folder() / "ui_locale"));
}

TEST_F(LocaleFiles, PendingWithoutALanguageFallsBackOnTheSavedOne) {
  struct Case {
    std::string_view pending;
    std::optional<std::string_view> saved;
    std::optional<std::string> expected;
  };
  // An unusable pending value still shows that a change was asked for, so the saved language is
  // given instead, if there is one. A usable one wins whatever the saved file holds. The pending
  // file is gone afterwards in each case.
  const Case cases[] = {
      {"fr", "zh", "zh"},
      {"", "zh\n", "zh"},
      {"\xff\xfe", "en", "en"},
      {"fr", std::nullopt, std::nullopt},
      {"zh", "nonsense", "zh"},
  };
  for (const auto& [pending, saved, expected] : cases) {
    fs::remove(folder() / "ui_locale");
    write_pending(pending);
    if (saved) {
      write_saved(*saved);
    }
    EXPECT_EQ(take_pending_ui_locale(), expected) << pending;
    EXPECT_FALSE(pending_exists()) << pending;
  }
}

TEST_F(LocaleFiles, SavedFileAloneIsNotConsulted) {
  write_saved("zh");
  EXPECT_EQ(take_pending_ui_locale(), std::nullopt);
}

TEST_F(LocaleFiles, UndeletablePendingIsReadAgain) {
  // A pending entry that is a folder with something in it neither reads nor deletes, whoever runs the test.
  test::write_file(folder() / "ui_locale_pending" / "inside", "zh");
  write_saved("zh");
  // Nothing can be read from the folder, so the answer is the saved language, and it is the same
  // on the second call because the entry is still there.
  EXPECT_EQ(take_pending_ui_locale(), "zh");
  EXPECT_EQ(take_pending_ui_locale(), "zh");
  EXPECT_TRUE(pending_exists());
}

TEST_F(LocaleFiles, DataFolderIsCreatedForItsOwnerOnly) {
  const auto dir = ensure_app_data_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error().display();
  EXPECT_EQ(*dir, app_data_dir());
  struct stat info{};
  ASSERT_EQ(::stat(dir->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: everything for the owner,
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A folder that already exists counts as success.
  EXPECT_TRUE(ensure_app_data_dir().has_value());
}

}  // namespace
}  // namespace vd::app
