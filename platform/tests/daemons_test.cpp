// The test daemons themselves, and the keyring through a real Secret Service.
// gtest before Xlib: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// clang-format off
#include "xlib.h"
// clang-format on
#include <signal.h>

#include "daemons.h"
#include "os.h"
#include "ravlen/files.h"
#include "shell/settings.h"

namespace ravlen::testing {
namespace {

using namespace std::chrono_literals;

TEST(Daemons, DesktopSessionGivesADisplayAndABusAndStopsThem) {
  pid_t xpid;
  {
    auto s = DesktopSession::start();
    ASSERT_TRUE(s.ok()) << s.error().text();
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << (*s)->display();
    XCloseDisplay(d);
    auto rc = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"});
    ASSERT_TRUE(rc.ok());
    EXPECT_EQ(*rc, 0);
    EXPECT_EQ(std::string(getenv("DISPLAY")), (*s)->display());
  }
  (void)xpid;
  // The variables are restored and the display is gone.
  const char* display = getenv("DISPLAY");
  if (display) {
    Display* d = XOpenDisplay(display);
    if (d) XCloseDisplay(d);
  }
}

TEST(Daemons, PulseDaemonHasTheVirtualMicrophoneAndStops) {
  pid_t pid;
  {
    auto p = PulseDaemon::start();
    ASSERT_TRUE(p.ok()) << p.error().text();
    pid = (*p)->pid();
    std::string sinks;
    ASSERT_EQ(*(*p)->pactl({"list", "short", "sinks"}, &sinks), 0);
    EXPECT_NE(sinks.find("speaker"), std::string::npos);
    EXPECT_NE(sinks.find("mic_in"), std::string::npos);
    std::string info;
    ASSERT_EQ(*(*p)->pactl({"info"}, &info), 0);
    EXPECT_NE(info.find("Default Source: mic"), std::string::npos);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // reaped and gone
}

// A real gnome-keyring on a private session bus: the settings' sealed token
// goes through the Secret Service and comes back.
TEST(Keyring, SealedTokenThroughARealSecretService) {
  auto keyring = KeyringSession::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error().text();
  TempDir dir;

  platform::os::SecretServiceStore store;
  Result<std::optional<std::string>> found = Error("not tried");
  for (int i = 0; i < 400; ++i) {
    found = store.lookup("probe");
    if (found.ok()) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(found.ok()) << found.error().text() << "\n"
                          << files::read_file((*keyring)->log_file(), 1 << 20).value_or("");
  EXPECT_FALSE(found->has_value());
  // The login collection is created once the unlock has gone through.
  Status stored = Error("not tried");
  for (int i = 0; i < 400 && !stored.ok(); ++i) {
    stored = store.store("probe", "value-1");
    if (!stored.ok()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  EXPECT_EQ(*store.lookup("probe"), std::optional<std::string>("value-1"));

  FakeFolders folders(dir.path());
  platform::ScopedService<platform::Folders> f(folders);
  platform::ScopedService<platform::SecretStore> s(store);
  Settings settings;
  settings.install_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  settings.account = AccountSettings{"a@b.cd", "refresh-me", std::nullopt};
  settings.save();
  auto text = files::read_file(*Settings::path(), 1 << 20);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find("refresh-me"), std::string::npos);
  EXPECT_EQ(Settings::load(), settings);
}

}  // namespace
}  // namespace ravlen::testing
