// The single-instance guard across processes: several starts at once, a
// first start killed outright, an oversized message, and a first start that
// does not answer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "daemons.h"
#include "ravlen/files.h"
#include "shell/single_instance.h"

namespace ravlen::main::instance {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

// Runs the guard in real child processes that share one runtime folder and one log. Each child's
// output goes to its own file, which is how a test learns its role; the messages handed over are
// read back from the log, one per line.
struct IpcTest : ::testing::Test {
  ChildProcess start(const std::string& name, const std::string& mode = "serve") {
    auto p = ChildProcess::start({{RAVLEN_INSTANCE_CHILD, runtime.string(), log.string(), mode}, {},
                                  dir / (name + ".out"), {}});
    // A failed start is recorded but does not end the test; the caller then gets an empty
    // ChildProcess.
    EXPECT_TRUE(p.ok());
    return p ? std::move(*p) : ChildProcess();
  }
  std::string output(const std::string& name) { return files::read_file(dir / (name + ".out"), 1 << 24).value_or(""); }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits until a child printed "primary"; gives its name.
  std::optional<std::string> primary_of(const std::vector<std::string>& names) {
    std::optional<std::string> found;
    // Output files are read again on each poll, since a child may print its role long after
    // start() has returned. On a timeout the result stays empty, which callers assert on.
    testing::eventually([&] {
      for (const auto& n : names)
        if (output(n).find("primary") != std::string::npos) found = n;
      return found.has_value();
    });
    return found;
  }
  fs::path socket() const { return runtime / "com.hollin.amberpelican.desktop.sock"; }

  testing::TempDir dir;
  // runtime and log are built from dir, so dir has to stay declared before them.
  fs::path runtime = dir / "run";
  fs::path log = dir / "received";
  IpcTest() {
    fs::create_directory(runtime);
    // Sets the mode to exactly 0700, whatever the umask left.
    fs::permissions(runtime, fs::perms::owner_all);
  }
};

TEST_F(IpcTest, SixStartsAtOnceLeaveOneFirstStart) {
  std::vector<std::string> names;
  std::vector<ChildProcess> children;
  // No waiting between starts: the six have to race for the lock.
  for (int i = 0; i < 6; ++i) {
    names.push_back(std::string("c").append(std::to_string(i)));
    children.push_back(start(names.back()));
  }
  // Five hand over and end with 0; one stays.
  int ended = 0;
  testing::eventually([&] {
    for (auto& c : children)
      if (c.pid() > 0 && !c.running()) ++ended;
    return ended == 5;
  });
  ASSERT_EQ(ended, 5);
  auto first = primary_of(names);
  ASSERT_TRUE(first);
  size_t running = 0;
  for (auto& c : children) running += c.running();
  EXPECT_EQ(running, 1u);
  // Every later start's message arrived.
  testing::eventually([&] { return received().size() == 5; });
  EXPECT_EQ(received().size(), 5u);
}

TEST_F(IpcTest, AFirstStartKilledOutrightIsReplaced) {
  ChildProcess first = start("first");
  ASSERT_TRUE(primary_of({"first"}));
  ::kill(first.pid(), SIGKILL);
  // SIGKILL leaves no chance to clean up, so the socket file stays behind. Waiting for the end
  // matters: until the process is gone it may still hold the lock, and the second start would hand
  // over to it.
  first.wait(5000ms);
  ASSERT_TRUE(fs::exists(socket())) << "the dead instance left its socket";
  ChildProcess second = start("second");
  ASSERT_TRUE(primary_of({"second"})) << "the lock died with its holder";
  // The third start proves that the second really listens on the replaced socket, not just that it
  // took the lock.
  ChildProcess third = start("third");
  EXPECT_EQ(third.wait(10000ms), 0);
  testing::eventually([&] { return !received().empty(); });
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(IpcTest, AnOversizedMessageIsRefusedAndTheNextIsServed) {
  ChildProcess first = start("first");
  ASSERT_TRUE(primary_of({"first"}));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The filler alone is kMaxMessage bytes, so the whole is over the limit, while the JSON is
  // otherwise well formed: size is the only ground for refusal.
  const std::string big = R"({"args":["x",")" + std::string(kMaxMessage, 'a') + R"("],"folder":"/","startup_id":null})";
  size_t sent = 0;
  while (sent < big.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error; without it SIGPIPE would end the test program.
    ssize_t n = ::send(fd, big.data() + sent, big.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener gave up on us
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char answer[4] = {};
  // Both an orderly close (0) and a reset (-1) count as a refusal.
  EXPECT_LE(::recv(fd, answer, sizeof answer, 0), 0) << "no \"ok\" for an oversized message";
  ::close(fd);
  EXPECT_TRUE(received().empty());
  ChildProcess next = start("next");
  EXPECT_EQ(next.wait(10000ms), 0);
  EXPECT_EQ(received().size(), 1u);
  EXPECT_TRUE(first.running());
}

// Connections that never send anything hold up no later start: its message
// is read beside them and answered.
TEST_F(IpcTest, TenIdleConnectionsDoNotStopALaterStart) {
  ChildProcess first = start("first");
  ASSERT_TRUE(primary_of({"first"}));
  // The descriptors are kept so that the connections stay open during both rounds.
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  for (int round = 0; round < 2; ++round) {
    ChildProcess later = start("later" + std::to_string(round));
    EXPECT_EQ(later.wait(20000ms), 0) << output("later" + std::to_string(round));
  }
  EXPECT_EQ(received().size(), 2u);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(first.running());
}

TEST_F(IpcTest, AFirstStartThatDoesNotAnswerEndsTheLaterOneWithOne) {
  ChildProcess mute = start("mute", "mute");
  ASSERT_TRUE(primary_of({"mute"}));
  ChildProcess later = start("later");
  // The limit has to be longer than the later start's own patience, or wait() would give up before
  // the exit code is there.
  EXPECT_EQ(later.wait(20000ms), 1);
  EXPECT_NE(output("later").find("ravlen: the running instance did not answer"), std::string::npos)
      << output("later");
}

}  // namespace
}  // namespace ravlen::main::instance
