// The single-instance guard in one process: the message form, the paths and
// their fallback folder, and one connection served with its checks.
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "shell/shell_fixture.h"

namespace ravlen::main::instance {
namespace {

TEST(LaunchMessage, RoundTripsAndRefusesMalformedInput) {
  const LaunchMessage m{{"/usr/bin/amber-pelican", "--autostart", "ünï\"code"}, "/home/a b", "launch-1_TIME42"};
  EXPECT_EQ(decode_message(encode_message(m)).value(), m);
  const LaunchMessage bare{{}, "/", std::nullopt};
  EXPECT_EQ(decode_message(encode_message(bare)).value(), bare);

  const std::string bad[] = {
      "",
      "null",
      "[]",
      R"({"args":[],"folder":"/"})",
      R"({"args":[1],"folder":"/","startup_id":null})",
      R"({"args":"x","folder":"/","startup_id":null})",
      R"({"args":[],"folder":5,"startup_id":null})",
      R"({"args":[],"folder":"/","startup_id":7})",
      R"({"args":[],"folder":"/","startup_id":null,"more":1})",
      R"({"args":[],"folder":"/","folder":"/x","startup_id":null})",
      R"({"args":[],"folder":"/","startup_id":null} x)",
      R"({"args":[],"folder":"/","startup_id":null)",
      std::string(R"({"args":[],"folder":")") + std::string(kMaxMessage, 'a') + R"(","startup_id":null})",
  };
  for (const std::string& b : bad) EXPECT_FALSE(decode_message(b).ok()) << b.substr(0, 80);
}

struct InstanceTest : ::testing::Test, testing::ShellFixture {};

TEST_F(InstanceTest, PathsPreferTheRuntimeFolderElseAPrivateOne) {
  auto in_runtime = instance_paths();
  ASSERT_TRUE(in_runtime.ok()) << in_runtime.error().text();
  EXPECT_EQ(in_runtime->lock, *platform.folders.runtime / "com.hollin.amberpelican.desktop.lock");
  EXPECT_EQ(in_runtime->socket, *platform.folders.runtime / "com.hollin.amberpelican.desktop.sock");

  platform.folders.runtime.reset();
  auto fallback = instance_paths();
  ASSERT_TRUE(fallback.ok()) << fallback.error().text();
  const auto dir = *platform.folders.state / "run";
  EXPECT_EQ(fallback->socket.parent_path(), dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback folder others can enter, or one that is a link, is refused.
  ::chmod(dir.c_str(), 0755);
  EXPECT_FALSE(instance_paths().ok());
  std::error_code ec;
  std::filesystem::remove(dir);
  const auto elsewhere = platform.dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere, ec);
  ::chmod(elsewhere.c_str(), 0700);
  std::filesystem::create_directory_symlink(elsewhere, dir);
  EXPECT_FALSE(instance_paths().ok());
}

TEST_F(InstanceTest, OneConnectionIsReadWithinItsBounds) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const LaunchMessage m{{"amber-pelican"}, "/tmp", std::nullopt};
  std::thread peer([&] {
    std::string bytes = encode_message(m);
    ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(pair[1], SHUT_WR);
  });
  std::optional<LaunchMessage> handed;
  auto served = serve_connection(pair[0], [&](LaunchMessage got) { handed = std::move(got); });
  peer.join();
  ASSERT_TRUE(served.ok()) << served.error().text();
  EXPECT_EQ(handed, m);
  char answer[8] = {};
  EXPECT_EQ(::read(pair[1], answer, sizeof answer), 2);
  EXPECT_STREQ(answer, "ok");
  ::close(pair[0]);
  ::close(pair[1]);

  // A sender that never finishes is given up on.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::write(pair[1], "{", 1), 1);
  auto slow = read_bounded(pair[0], kMaxMessage, std::chrono::milliseconds(50));
  EXPECT_FALSE(slow.ok());
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace ravlen::main::instance
