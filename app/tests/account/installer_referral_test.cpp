// The installer's referral code from "install-source.txt", read with bounds.
#include "account/installer_referral.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/shell_fixture.h"

namespace ravlen::cloud {
namespace {

struct InstallerReferralTest : ::testing::Test, testing::ShellFixture {
  void write(const std::string& bytes) {
    // An output stream does not create folders, so the folder must exist first. Binary mode keeps
    // "\r\n" and "\xff" as they are given.
    std::filesystem::create_directories(*platform.folders.exe);
    std::ofstream(*platform.folders.exe / kInstallSourceFile, std::ios::binary | std::ios::trunc) << bytes;
  }
};

TEST_F(InstallerReferralTest, TheCodeOfTheInstallerNamed) {
  EXPECT_EQ(installer_referral(), std::nullopt) << "no file";
  // A Windows path, the " (2)" after the code and the line end do not get in the way, and the code
  // comes back in upper case.
  write("C:\\Users\\a\\Downloads\\setup.ref-abc12 (2).exe\r\n");
  EXPECT_EQ(installer_referral(), "ABC12");
  write("  /home/a/Downloads/setup.ref-abc12.exe \xff\n");
  EXPECT_EQ(installer_referral(), std::nullopt) << "an invalid byte becomes U+FFFD inside the name";
  write("/home/a/Downloads/amber-pelican-setup.exe");
  EXPECT_EQ(installer_referral(), std::nullopt);

  // Larger than 64 KiB: not read at all.
  write("setup.ref-abc12.exe" + std::string(kInstallSourceMax, ' '));
  EXPECT_EQ(installer_referral(), std::nullopt);
  // The name is 19 bytes long, so this file has exactly the largest size still read; the one
  // before was 19 bytes over.
  write("setup.ref-abc12.exe" + std::string(kInstallSourceMax - 19, ' '));
  EXPECT_EQ(installer_referral(), "ABC12");

  // Not a regular file.
  std::filesystem::remove(*platform.folders.exe / kInstallSourceFile);
  std::filesystem::create_directory(*platform.folders.exe / kInstallSourceFile);
  EXPECT_EQ(installer_referral(), std::nullopt);
  // This comes last because write() and the lines above dereference the folder.
  platform.folders.exe.reset();
  EXPECT_EQ(installer_referral(), std::nullopt);
}

}  // namespace
}  // namespace ravlen::cloud
