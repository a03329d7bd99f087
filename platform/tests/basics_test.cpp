// Folders and system information on Linux.
#include <gtest/gtest.h>

#include "daemons.h"
#include "os.h"

namespace ravlen::platform::os {
namespace {

// Each row gives LANGUAGE, LC_ALL, LC_MESSAGES and LANG, with null for an unset variable. A
// LANGUAGE list keeps its order and is used even when LANG is C.UTF-8. Encodings and modifiers
// such as @euro are dropped, and C and POSIX yield no language at all.
TEST(Languages, FromTheLocaleVariables) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::vector<std::string> want;
  } cases[] = {
      {nullptr, nullptr, nullptr, "ru_RU.UTF-8", {"ru-RU"}},
      {"uk:en_GB", nullptr, nullptr, "C.UTF-8", {"uk", "en-GB"}},
      {nullptr, "de_DE@euro", "ru_RU", "en_US", {"de-DE"}},  // LC_ALL wins
      {nullptr, "", "kk_KZ.UTF-8", "en_US", {"kk-KZ"}},      // empty means unset
      {"", "C", nullptr, nullptr, {}},
      {"POSIX", nullptr, nullptr, nullptr, {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages_from_env(c.language, c.lc_all, c.lc_messages, c.lang), c.want)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
}

// Covers three cases: an absolute XDG path is used, an unset one falls back to its default under
// HOME, and a relative one is ignored as if unset.
TEST(Folders, XdgVariablesThenHomeNeverTheTemporaryFolder) {
  testing::ScopedEnv env({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}});
  env.unset("XDG_DATA_HOME");
  env.set({{"XDG_STATE_HOME", "relative/ignored"}});
  LinuxFolders f;
  EXPECT_EQ(f.config_dir(), fs::path("/cfg/Amber Pelican"));
  EXPECT_EQ(f.data_dir(), fs::path("/home/u/.local/share/Amber Pelican"));
  EXPECT_EQ(f.state_dir(), fs::path("/home/u/.local/state/Amber Pelican"));
  EXPECT_EQ(f.profile_dir(), fs::path("/home/u"));
  ASSERT_TRUE(f.exe_dir().has_value());
  EXPECT_TRUE(fs::exists(*f.exe_dir() / "platform_basics_test"));
}

TEST(SysInfo, BasicsAnswer) {
  LinuxSysInfo s;
  EXPECT_GE(s.cpu_count(), 1u);
  std::vector<uint8_t> a(32), b(32);
  ASSERT_TRUE(s.random_bytes(a));
  ASSERT_TRUE(s.random_bytes(b));
  // Two independent draws of 32 random bytes are practically never equal, so a match would mean
  // that the buffers were not filled.
  EXPECT_NE(a, b);
  EXPECT_FALSE(s.os_release().empty());
}

}  // namespace
}  // namespace ravlen::platform::os
