// Where the GTK tray writes its images: the notification host reads them by
// name from that folder, so another local user must not be able to put a
// picture of their own there. The runtime folder is used only when it is
// ours and closed to writes by others, else the private folder that the
// single-instance socket falls back to.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ravlen/platform/shell.h"
#include "shell/desktop_shell_fixture.h"
#include "shell/tray_images.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;

class TrayFolderTest : public testing::DesktopShellTest {
 protected:
  Result<std::shared_ptr<platform::Tray>> make_tray() {
    platform::TrayOptions options;
    options.id = "tray-" + std::to_string(++trays_);
    options.icon_png = std::string(tray_images::ready());
    return shell->create_tray(options);
  }
  // The tray images in the folder, by name.
  static std::vector<std::string> images(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  int trays_ = 0;
};

TEST_F(TrayFolderTest, ImagesGoToTheRuntimeFolderOnlyWhenNoOtherUserCanWriteThere) {
  make_shell();
  const fs::path runtime = dir.path() / "runtime";
  platform.folders.runtime = runtime;
  const fs::path in_runtime = runtime / "amber-pelican-tray";
  const fs::path fallback = *platform.folders.state / "run" / "amber-pelican-tray";
  ASSERT_TRUE(fs::create_directory(runtime));

  struct Case {
    mode_t runtime_mode;
    bool in_runtime;
  };
  const Case cases[] = {{0777, false}, {01777, false}, {0775, false}, {0700, true}, {0755, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("runtime folder mode {:o}", c.runtime_mode));
    std::error_code ec;
    fs::remove_all(in_runtime, ec);
    fs::remove_all(fallback, ec);
    ASSERT_EQ(::chmod(runtime.c_str(), c.runtime_mode), 0);
    auto tray = make_tray();
    ASSERT_TRUE(tray.ok()) << tray.error().text();
    const fs::path used = c.in_runtime ? in_runtime : fallback;
    const fs::path unused = c.in_runtime ? fallback : in_runtime;
    EXPECT_EQ(images(used).size(), 1u);
    EXPECT_EQ(mode_of(used), 0700u);
    EXPECT_FALSE(fs::exists(unused, ec)) << images(unused).size() << " images in " << unused;
  }
}

// In a runtime folder of ours, what already stands under the images' folder
// name and is not a private folder of ours is not written into.
TEST_F(TrayFolderTest, AnExistingLinkOrOpenFolderInItsPlaceIsNotUsed) {
  make_shell();
  const fs::path runtime = dir.path() / "runtime";
  platform.folders.runtime = runtime;
  const fs::path folder = runtime / "amber-pelican-tray";
  const fs::path elsewhere = dir.path() / "elsewhere";
  ASSERT_TRUE(fs::create_directory(runtime));
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ASSERT_TRUE(fs::create_directory(elsewhere));
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);

  // A link to a private folder of ours elsewhere.
  fs::create_directory_symlink(elsewhere, folder);
  auto linked = make_tray();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().text().find(folder.string() + " is not a folder"), std::string::npos)
      << linked.error().text();
  EXPECT_TRUE(images(elsewhere).empty());

  // A folder that others may read and write.
  fs::remove(folder);
  ASSERT_TRUE(fs::create_directory(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  auto open = make_tray();
  ASSERT_FALSE(open.ok());
  EXPECT_NE(open.error().text().find(folder.string() + " is open to other users"), std::string::npos)
      << open.error().text();
  EXPECT_TRUE(images(folder).empty());
}

}  // namespace
}  // namespace ravlen
