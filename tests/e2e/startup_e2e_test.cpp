// The program started at login with half a model on disk: it resumes the
// download from a loopback mirror, checks and loads the model and is ready in
// the tray. Having had nothing to dictate with at start, it showed its
// window; the next login start, model complete, stays in the tray alone.
#include <signal.h>

#include <gtest/gtest.h>

#include "dictation/hotkey/binding.h"
#include "mirror_server.h"
#include "program/program_session.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramSession;
using namespace std::chrono_literals;

TEST(StartupE2e, ALoginStartResumesVerifiesLoadsAndStaysInTheTray) {
  auto session = ProgramSession::start();
  ASSERT_TRUE(session);
  testing::TempDir certs;
  testing::make_test_ca(certs.path());
  // The certificates are made first, since the mirror is given their folder; the program gets the
  // matching ca.pem and the same /tiny prefix through its environment below.
  testing::MirrorServer mirror({certs.path(), RAVLEN_TINY_MODEL_DIR, "/tiny"}, session->dir / "mirror.log");

  const fs::path models = session->dir / "data/Amber Pelican/models/tiny-transducer";
  fs::create_directories(models);
  {
    std::ifstream in(fs::path(RAVLEN_TINY_MODEL_DIR) / "encoder.int8.onnx", std::ios::binary);
    // The partial file holds the true first 1000 bytes, offsets 0 to 999, so the rest has to be
    // asked for from offset 1000. The temporary output stream closes at the end of its statement,
    // so the bytes are written out before the program starts.
    std::string head(1000, '\0');
    in.read(head.data(), head.size());
    std::ofstream(models / "encoder.int8.onnx.part", std::ios::binary) << head;
  }
  const std::map<std::string, std::string> env = {{"RAVLEN_TESTBED_MODEL", RAVLEN_TINY_MODEL_DIR},
                                                   {"RAVLEN_TESTBED_MIRROR", mirror.origin() + "/tiny"},
                                                   {"RAVLEN_TESTBED_CA", (certs / "ca.pem").string()}};
  // Built from the program's own string table and default key, so the tray check compares the
  // whole label and follows a change of wording.
  const std::string ready = strings::fill(strings::t(UiLang::En, "tray_ready"), "key",
                                          hotkey::Hotkey::default_binding().label(UiLang::En));
  // Polls until the first menu row equals the ready text. The menu is declared outside the wait so
  // that a failure can print the last row seen, and an empty item list returns early because
  // back() needs an element.
  auto tray_says_ready = [&](const std::string& run) {
    testing::TrayMenu menu;
    bool ok = ProgramSession::wait_for([&] {
      auto items = session->tray_items();
      if (items.empty()) return false;
      menu = session->tray_menu(items.back());
      return !menu.labels.empty() && menu.labels.front().first == ready;
    });
    EXPECT_TRUE(ok) << (menu.labels.empty() ? "no menu" : menu.labels.front().first) << "\nnotification host:\n"
                    << session->watcher_output() << "\n" << run << ":\n"
                    << session->log(run);
  };

  auto first = session->run(RAVLEN_TESTBED, {"--autostart"}, "first", env);
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->count("first", "ravlen: ready (") > 0; }))
      << session->log("first");
  // One snapshot taken after the ready line appeared: the steps checked here must have been logged
  // by then.
  const std::string log = session->log("first");
  EXPECT_NE(log.find("ravlen: resuming the interrupted model download"), std::string::npos);
  EXPECT_NE(log.find("ravlen: started at login, nothing to dictate with yet: window"), std::string::npos);
  EXPECT_NE(log.find("ravlen: model files verified in "), std::string::npos);
  EXPECT_NE(log.find("ravlen: ready (tiny-transducer, "), std::string::npos);
  // This copy also serves as the baseline for the second run's request count.
  const auto requests = mirror.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "encoder.int8.onnx bytes=1000-"), requests.end());
  tray_says_ready("first");
  EXPECT_EQ(session->windows("Amber Pelican").size(), 1u);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(20000ms), 0);

  // The environment is unchanged, mirror included, so a second download would show up as extra
  // requests.
  auto second = session->run(RAVLEN_TESTBED, {"--autostart"}, "second", env);
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->count("second", "ravlen: ready (") > 0; }))
      << session->log("second");
  EXPECT_EQ(session->count("second", "ravlen: started at login: tray only"), 1u);
  tray_says_ready("second");
  EXPECT_TRUE(session->windows("Amber Pelican").empty());
  // The window list shows only what is open now; the log also rules out a main window built
  // earlier in this run.
  EXPECT_EQ(session->count("second", "ravlen: window main built"), 0u);
  EXPECT_EQ(mirror.requests().size(), requests.size()) << "nothing fetched again";
  ::kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait(20000ms), 0);
}

}  // namespace
}  // namespace ravlen
