// The real program on a private desktop: a fresh start, a second start that
// hands over, the closed window coming back, the tray's quit and SIGTERM, and
// the early exits.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "ravlen/json.h"
#include "program/program_session.h"
#include "shell/ui_strings.h"

namespace ravlen {
namespace {

namespace fs = std::filesystem;
using testing::ProgramSession;
using namespace std::chrono_literals;

const std::string kProgram = RAVLEN_PROGRAM;
const std::string kTitle = "Amber Pelican";

struct ProgramDesktopTest : ::testing::Test {
  void SetUp() override {
    session = ProgramSession::start();
    ASSERT_TRUE(session);
  }
  bool wait_log(const std::string& name, const std::string& line, size_t n = 1) {
    return ProgramSession::wait_for([&] { return session->count(name, line) >= n; });
  }
  // The folders in the program's private home and XDG folders, each with its
  // parent's name ("data/Amber Pelican"); a folder the program made in the
  // home, at any depth, by its path there ("home/.cache/x").
  std::vector<std::string> folders_made() const {
    std::vector<std::string> out;
    for (const char* top : {"config", "data", "state"})
      for (const auto& e : fs::directory_iterator(session->dir / top))
        out.push_back(std::string(top) + "/" + e.path().filename().string());
    for (const auto& e : fs::recursive_directory_iterator(session->dir / "home"))
      out.push_back("home/" + fs::relative(e.path(), session->dir / "home").string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<ProgramSession> session;
};

TEST_F(ProgramDesktopTest, FreshStartSecondLaunchAndQuit) {
  auto program = session->run(kProgram, {}, "main");
  ASSERT_TRUE(wait_log("main", "ravlen: hotkey AltGr")) << session->log("main");
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->windows(kTitle).size() == 1; }));
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->tray_items().size() == 1; }));
  EXPECT_TRUE(wait_log("main", "ravlen: start at login on"));

  // The settings and the start-at-login entry.
  auto settings = json::parse_strict(files::read_file(session->dir / "config/Amber Pelican/settings.json", 1 << 24).value());
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ((*settings)["autostart"], true);
  const std::string entry =
      files::read_file(session->dir / "config/autostart/com.hollin.amberpelican.desktop.desktop", 1 << 24).value_or("");
  EXPECT_NE(entry.find("Exec=" + kProgram + " --autostart\n"), std::string::npos) << entry;

  // The tray says there is no model yet.
  const std::string item = session->tray_items().front();
  testing::TrayMenu menu;
  ASSERT_TRUE(ProgramSession::wait_for([&] {
    menu = session->tray_menu(item);
    return !menu.labels.empty() && menu.labels.front().first == strings::t(UiLang::En, "tray_no_model");
  })) << (menu.labels.empty() ? "no menu" : menu.labels.front().first);

  // Closing the window leaves the program in the tray.
  session->close_window(session->windows(kTitle).front());
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->windows(kTitle).empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.running());

  // A second start hands over and ends; the first shows its window again.
  auto second = session->run(kProgram, {}, "second");
  EXPECT_EQ(second.wait(20000ms), 0) << session->log("second");
  EXPECT_TRUE(wait_log("main", "ravlen: second launch: showing the window"));
  ASSERT_TRUE(ProgramSession::wait_for([&] { return session->windows(kTitle).size() == 1; }));
  // The window may be mapped before its builder has written the log line.
  EXPECT_TRUE(ProgramSession::wait_for([&] { return session->count("main", "ravlen: window main built") >= 2; }));
  EXPECT_EQ(session->count("main", "ravlen: window main built"), 2u);
  EXPECT_EQ(session->count("second", "ravlen: model dir"), 0u) << "the second start went no further";
  EXPECT_EQ(session->tray_items().size(), 1u) << "no tray item of the second start";

  // The tray's quit ends the program with 0.
  menu = session->tray_menu(item);
  click_tray_item(session->desktop->bus_address(), menu, strings::t(UiLang::En, "tray_quit"));
  EXPECT_EQ(program.wait(20000ms), 0) << session->log("main");

  // The run, its window's page included, made no folder but those the README
  // names (and the start-at-login entry's): nothing of the web view's own.
  const std::vector<std::string> named = {"config/Amber Pelican", "config/autostart", "data/Amber Pelican",
                                          "state/Amber Pelican"};
  std::vector<std::string> others;
  for (const std::string& f : folders_made())
    if (std::find(named.begin(), named.end(), f) == named.end()) others.push_back(f);
  EXPECT_EQ(others, std::vector<std::string>{});
}

TEST_F(ProgramDesktopTest, SigtermEndsWithZeroAfterSavingTheCounters) {
  // A download left half done, with no way to the mirrors (a proxy on a
  // loopback port nobody listens on): its failure is counted.
  const fs::path models = session->dir / "data/Amber Pelican/models/parakeet-ultra-int8";
  fs::create_directories(models);
  ASSERT_TRUE(files::write_atomic(models / "tokens.txt.part", "part").ok());
  auto program = session->run(kProgram, {"--autostart"}, "main",
                              {{"https_proxy", "http://127.0.0.1:9"}, {"HTTPS_PROXY", "http://127.0.0.1:9"}});
  ASSERT_TRUE(wait_log("main", "ravlen: resuming the interrupted model download"));
  ASSERT_TRUE(wait_log("main", "ravlen: error counted model:download"));
  ASSERT_TRUE(wait_log("main", "ravlen: hotkey AltGr"));
  ::kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(20000ms), 0) << session->log("main");
  const auto counts =
      json::parse_strict(files::read_file(session->dir / "state/Amber Pelican/reports/errors.json", 1 << 24).value_or(""));
  ASSERT_TRUE(counts.ok());
  EXPECT_FALSE((*counts)["counts"].empty()) << json::dump(*counts);
}

TEST_F(ProgramDesktopTest, EarlyExits) {
  struct Row {
    std::string what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string output;  // must appear
    bool settings;       // settings.json written
  };
  const std::string ref_file = (session->dir / "ref.txt").string();
  const Row rows[] = {
      {"clipboard holder", {"--hold-clipboard"}, {}, 0, "", false},
      {"panic", {}, {{"RAVLEN_TEST_PANIC", ""}}, 101, "byte index 3 is not a char boundary", true},
      {"panic before the installer reference", {},
       {{"RAVLEN_TEST_PANIC", "1"}, {"RAVLEN_PRINT_INSTALLER_REF", "1"}}, 101, "not a char boundary", true},
      {"installer reference printed", {}, {{"RAVLEN_PRINT_INSTALLER_REF", "1"}}, 0, "ravlen: starting 0.1.20\n\n",
       true},
      {"installer reference to a file", {}, {{"RAVLEN_PRINT_INSTALLER_REF", ref_file}}, 0, "ravlen: starting", true},
      {"no display", {}, {{"DISPLAY", ":987"}}, 101, "failed to build Amber Pelican", true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path home = session->dir / ("early" + std::to_string(n));
    auto env = row.env;
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_STATE_HOME"] = (home / "state").string();
    const std::string name = "early" + std::to_string(n++);
    auto p = session->run(kProgram, row.args, name, env);
    EXPECT_EQ(p.wait(30000ms), row.code) << session->log(name);
    EXPECT_NE(session->log(name).find(row.output), std::string::npos) << session->log(name);
    EXPECT_EQ(fs::exists(home / "config/Amber Pelican/settings.json"), row.settings);
    if (!row.args.empty()) {
      EXPECT_EQ(session->log(name), "");
    }
  }
  EXPECT_EQ(files::read_file(ref_file, 1 << 24).value_or("<none>"), "");
  // The deliberate stop left a crash report.
  bool report = false;
  for (const auto& e : fs::directory_iterator(session->dir / "early1/state/Amber Pelican/reports"))
    report |= e.path().filename().string().starts_with("panic-");
  EXPECT_TRUE(report);
}

}  // namespace
}  // namespace ravlen
