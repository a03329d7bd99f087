// The single-instance guard in one process: the message form, the paths and
// their fallback folder, and one connection served with its checks.
#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "shell/shell_fixture.h"

namespace ravlen::main::instance {
namespace {

// Encoding and decoding must be exact inverses, and the decoder is strict: three keys, each
// present once and of the right type, with nothing after the object.
TEST(LaunchMessage, RoundTripsAndRefusesMalformedInput) {
  // The quote and the non-ASCII letters check that escaping survives the round trip.
  const LaunchMessage m{{"/usr/bin/amber-pelican", "--autostart", "ünï\"code"}, "/home/a b", "launch-1_TIME42"};
  EXPECT_EQ(decode_message(encode_message(m)).value(), m);
  const LaunchMessage bare{{}, "/", std::nullopt};
  EXPECT_EQ(decode_message(encode_message(bare)).value(), bare);

  // The entries from the fourth on each break one rule. The fourth lacks startup_id, which may be
  // null but not absent; later ones have a wrong type, an extra or repeated key, trailing text, a
  // missing brace, and a folder that makes the message longer than kMaxMessage.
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
  // The text is cut to 80 characters because the last entry would flood the failure output.
  for (const std::string& b : bad) EXPECT_FALSE(decode_message(b).ok()) << b.substr(0, 80);
}

struct InstanceTest : ::testing::Test, testing::ShellFixture {};

TEST_F(InstanceTest, PathsPreferTheRuntimeFolderElseAPrivateOne) {
  std::filesystem::create_directories(*platform.folders.runtime);
  ::chmod(platform.folders.runtime->c_str(), 0700);
  auto in_runtime = instance_paths();
  ASSERT_TRUE(in_runtime.ok()) << in_runtime.error().text();
  EXPECT_EQ(in_runtime->lock, *platform.folders.runtime / "com.hollin.amberpelican.desktop.lock");
  EXPECT_EQ(in_runtime->socket, *platform.folders.runtime / "com.hollin.amberpelican.desktop.sock");

  // With no runtime folder, the paths move to "run" under the state folder. The test never creates
  // that folder, so the 0700 checked below is the mode instance_paths() gave it.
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
  // An existing folder with the wrong mode is refused, not quietly corrected.
  EXPECT_FALSE(instance_paths().ok());
  std::error_code ec;
  // remove() deletes only an empty folder, so this also relies on instance_paths() having put no
  // files there.
  std::filesystem::remove(dir);
  const auto elsewhere = platform.dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere, ec);
  ::chmod(elsewhere.c_str(), 0700);
  // The target has mode 0700 and belongs to the same user, so the link itself is the only ground
  // for refusal.
  std::filesystem::create_directory_symlink(elsewhere, dir);
  EXPECT_FALSE(instance_paths().ok());
}

// A runtime folder that others may write to, or that belongs to another
// user, is not trusted with the socket: the private fallback is used.
TEST_F(InstanceTest, AForeignRuntimeFolderIsNotUsed) {
  const auto runtime = *platform.folders.runtime;
  const auto fallback = *platform.folders.state / "run";
  std::filesystem::create_directories(runtime);
  // The sticky bit in 01777 does not help, and write access for the group alone (0720) is enough
  // to rule the folder out.
  for (mode_t mode : {01777, 0777, 0720}) {
    // The trace prints the mode in decimal: 0720 shows as 464.
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(runtime.c_str(), mode), 0);
    auto paths = instance_paths();
    ASSERT_TRUE(paths.ok()) << paths.error().text();
    EXPECT_EQ(paths->socket.parent_path(), fallback);
  }
  ::chmod(runtime.c_str(), 0700);
  // Only root can give the folder away. The mode is back at 0700, so the owner is the only
  // difference left.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    EXPECT_EQ(instance_paths()->socket.parent_path(), fallback);
  }
  // A runtime folder that is named but does not exist also leads to the fallback.
  std::filesystem::remove_all(runtime);
  EXPECT_EQ(instance_paths()->socket.parent_path(), fallback);
}

// A later start sends nothing to a listener of another user, even one that
// answers "ok" in a folder the start was told to use.
TEST_F(InstanceTest, ALaterStartSendsNothingToAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // A folder the other user can reach: not under the test's private one.
  char made[] = "/tmp/ravlen-shared-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::filesystem::path shared = made;
  ::chmod(shared.c_str(), 01777);
  const InstancePaths paths{shared / "x.lock", shared / "x.sock"};
  // ready tells the parent that the child is listening; report brings back the number of bytes the
  // child received.
  int report[2], ready[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child gives up its group before its user, since after the user change it could no longer
  // change the group. It leaves through _exit, so it runs none of the test program's exit
  // handlers.
  if (pid == 0) {
    // The other user: listens, answers "ok" and reports how many bytes it got.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, paths.socket.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    int conn = ::accept(fd, nullptr, nullptr);
    char buf[4096];
    long got = 0;
    pollfd p{conn, POLLIN, 0};
    // Waits up to 3 seconds for each piece. A close by the other side also wakes poll, and recv
    // then returns 0, which ends the loop with the count so far.
    while (::poll(&p, 1, 3000) > 0) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += n;
    }
    (void)!::send(conn, "ok", 2, MSG_NOSIGNAL);
    (void)!::write(report[1], &got, sizeof got);
    ::_exit(0);
  }
  char r;
  // Blocks until the child is listening; otherwise the connection could fail for lack of a
  // listener and the test would prove nothing.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  EXPECT_EQ(hand_over(paths, LaunchMessage{{"amber-pelican", "secret-arg"}, "/home/me", std::nullopt}), 1);
  // Starts at -1 so that the 0 expected below can only have come from the child.
  long got = -1;
  ASSERT_EQ(::read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(logged("listener of user 65534 refused"));
  for (int fd : {report[0], report[1], ready[0], ready[1]}) ::close(fd);
  std::filesystem::remove_all(shared);
}

TEST_F(InstanceTest, OneConnectionIsReadWithinItsBounds) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const LaunchMessage m{{"amber-pelican"}, "/tmp", std::nullopt};
  // The sender's shutdown marks the end of the message but leaves its reading side open for the
  // answer.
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
  // Zero-filled and longer than the answer, so the two bytes read are a terminated string for the
  // comparison.
  char answer[8] = {};
  EXPECT_EQ(::read(pair[1], answer, sizeof answer), 2);
  EXPECT_STREQ(answer, "ok");
  ::close(pair[0]);
  ::close(pair[1]);

  // A sender that never finishes is given up on.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // One byte and no shutdown: the reader sees neither more data nor an end, so only the 50 ms
  // limit can make it return.
  ASSERT_EQ(::write(pair[1], "{", 1), 1);
  auto slow = read_bounded(pair[0], kMaxMessage, std::chrono::milliseconds(50));
  EXPECT_FALSE(slow.ok());
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace ravlen::main::instance
