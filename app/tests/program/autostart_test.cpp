// The start-at-login entry: its Exec line by the Desktop Entry rules, and
// writing and removing it.
#include "program/autostart.h"

#include <gtest/gtest.h>

#include "ravlen/files.h"
#include "shell/shell_fixture.h"
#include "update/layout.h"

namespace ravlen::main {
namespace {

TEST(DesktopExec, ArgumentsAreQuotedAndEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/amber-pelican", "/usr/bin/amber-pelican"},
      {"/opt/Amber Pelican/amber-pelican", R"("/opt/Amber Pelican/amber-pelican")"},
      // Inside quotes " ` $ \ get a backslash, and the value's own escaping
      // doubles every backslash once more.
      {R"(/home/a"b/x)", R"("/home/a\\"b/x")"},
      {"/home/$HOME/x", R"("/home/\\$HOME/x")"},
      {"/home/`id`/x", R"("/home/\\`id\\`/x")"},
      {R"(/home/a\b/x)", R"("/home/a\\\\b/x")"},
      {"/home/50%/x", "/home/50%%/x"},
      {"/home/a;b&c|d/x", R"("/home/a;b&c|d/x")"},
      {"/home/a\nb", R"("/home/a\nb")"},
      {"", R"("")"},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(desktop_exec_arg(arg), want) << arg;
  EXPECT_EQ(autostart_entry("/opt/Amber Pelican/amber-pelican"),
            "[Desktop Entry]\nType=Application\nName=Amber Pelican\n"
            "Exec=\"/opt/Amber Pelican/amber-pelican\" --autostart\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

struct AutostartTest : ::testing::Test, testing::ShellFixture {};

TEST_F(AutostartTest, OnWritesTheEntryOffRemovesIt) {
  const auto path = autostart_entry_path().value();
  EXPECT_EQ(path, platform.folders.config->parent_path() / "autostart" / "com.hollin.amberpelican.desktop.desktop");
  apply_autostart(true);
  EXPECT_TRUE(logged("ravlen: start at login on"));
  EXPECT_EQ(files::read_file(path, 1 << 24).value(), autostart_entry(update::launcher_path()));
  apply_autostart(false);
  EXPECT_TRUE(logged("ravlen: start at login off"));
  EXPECT_FALSE(std::filesystem::exists(path));
  apply_autostart(false);  // nothing to remove is no failure
  EXPECT_EQ(log_count("ravlen: start at login off"), 2u);

  platform.folders.config.reset();
  apply_autostart(true);
  EXPECT_TRUE(logged("ravlen: start at login could not be set: no settings folder"));
}

}  // namespace
}  // namespace ravlen::main
