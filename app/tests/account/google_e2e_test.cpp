// The Google sign-in from end to end on a real desktop session (Xvfb and a
// private bus): the page's "account_google_start" goes through dispatch, the
// GTK shell opens the start page through GIO, which finds the https handler
// of private XDG folders: first curl following the redirects, then headless
// Chromium driven by playwright-core. The fake account service plays the
// service and Google. Afterwards the status shows the account, and neither
// standard error nor the application log holds a secret of the sign-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "account/cloud.h"
#include "account/google.h"
#include "fake_account_service.h"
#include "ravlen/files.h"
#include "shell/desktop_shell_fixture.h"
#include "shell/shared.h"
#include "ravlen/applog.h"
#include "program/dispatch.h"
#include "shell/reply_recorder.h"
#include "shell/status_snapshot.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t kTestFileMax = 1 << 20;

// Standard error goes to a file while the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return files::read_file(file_, kTestFileMax).value_or("");
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                 fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

struct GoogleEndToEndTest : testing::DesktopShellTest {
  void SetUp() override {
    DesktopShellTest::SetUp();
    if (HasFatalFailure()) return;
    // The desktop's default https handler is ours: a script that hands the URI
    // to curl or to Chromium as the file "mode" says.
    const fs::path data = dir / "data", config = dir / "config";
    env.set({{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_DATA_DIRS", "/usr/share"}});
    write_file(data / "applications" / "test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (dir / "browser").string() +
                   " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    write_file(dir / "browser",
               "#!/bin/sh\n"
               "d='" + dir.path().string() + "'\n"
               "case \"$(cat \"$d/mode\")\" in\n"
               "  curl) exec curl -sSL --noproxy '*' --max-time 60 --cacert '" + service.ca_file().string() +
                   "' -o \"$d/curl-page.html\" \"$1\" ;;\n"
               "  chromium) exec node \"$d/chromium.js\" \"$1\" > \"$d/chromium-title.txt\" 2> \"$d/chromium.log\" ;;\n"
               "esac\n",
               fs::perms::owner_all);
    write_file(dir / "chromium.js",
               "const { chromium } = require('" RAVLEN_PLAYWRIGHT "');\n"
               "(async () => {\n"
               "  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,\n"
               "                                          args: ['--no-sandbox'] });\n"
               "  const context = await browser.newContext({ ignoreHTTPSErrors: true });\n"
               "  const page = await context.newPage();\n"
               "  await page.goto(process.argv[2]);\n"
               "  await page.waitForFunction(() => document.title.endsWith('Amber Pelican'));\n"
               "  process.stdout.write(await page.title());\n"
               "  await browser.close();\n"
               "})().catch(e => { console.error(e); process.exit(1); });\n");
    make_shell();
    ASSERT_TRUE(shell->prepare().ok());
    shared = std::make_shared<Shared>(Settings{});
  }
  void TearDown() override {
    // The tray icon that publishing made goes with the shell that made it,
    // and the last command's task has let go of the shared state.
    if (shared) {
      *shared->tray.lock() = std::nullopt;
      testing::eventually([&] { return shared.use_count() == 1; });
    }
    shared.reset();
    DesktopShellTest::TearDown();
  }

  void set_mode(const char* mode) { write_file(dir / "mode", mode); }

  // Calls a command through the page's entry, keeping the main loop running.
  testing::RecordingReply::Answer call(const std::string& name) {
    auto reply = std::make_shared<testing::RecordingReply>();
    main::on_page_command(shared, name, "{}", reply);
    EXPECT_TRUE(testing::pump_until([&] { return reply->answer().has_value(); }, 120s)) << name;
    return reply->answer().value_or(testing::RecordingReply::Answer{false, "<no answer>"});
  }

  json::Json status_account() {
    return json::parse_strict(shared->status_snapshot().serialize()).value_or(nullptr)["account"];
  }

  testing::FakeAccountService service;
  cloud::ScopedAccountServiceForTests service_slot{service.config()};
  std::shared_ptr<Shared> shared;
};

TEST_F(GoogleEndToEndTest, SignInThroughTheDesktopsBrowser) {
  CapturedStderr captured(dir / "stderr.txt");

  set_mode("curl");
  auto by_curl = call("account_google_start");
  EXPECT_TRUE(by_curl.resolved) << by_curl.json;
  EXPECT_EQ(files::read_file(dir / "curl-page.html", kTestFileMax).value_or(""), google::result_page("en", true));
  EXPECT_EQ(status_account()["email"], "g.user@example.test");
  EXPECT_EQ(status_account()["me"]["email"], "g.user@example.test");

  ASSERT_TRUE(call("account_sign_out").resolved);
  EXPECT_TRUE(status_account().is_null());

  set_mode("chromium");
  service.google_email = "second.user@example.test";
  auto by_chromium = call("account_google_start");
  EXPECT_TRUE(by_chromium.resolved) << by_chromium.json << files::read_file(dir / "chromium.log", kTestFileMax).value_or("");
  const fs::path title = dir / "chromium-title.txt";
  EXPECT_TRUE(testing::pump_until([&] { return fs::exists(title) && fs::file_size(title) > 0; }, 60s));
  EXPECT_EQ(files::read_file(dir / "chromium-title.txt", kTestFileMax).value_or(""), "Done · Amber Pelican")
      << files::read_file(dir / "chromium.log", kTestFileMax).value_or("");
  EXPECT_EQ(status_account()["email"], "second.user@example.test");
  EXPECT_EQ(service.google_starts().size(), 2u);

  // Nothing secret in what the program wrote.
  const std::string err = captured.restore();
  EXPECT_NE(err.find("ravlen: google sign-in: browser opened, waiting on 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("ravlen: signed in (google)"), std::string::npos) << err;
  std::vector<std::string> secrets = service.secrets();
  secrets.insert(secrets.end(), {"g.user@example.test", "second.user@example.test", "/auth/google/start"});
  std::string log;
  for (const std::string& line : applog::snapshot()) log += line + "\n";
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in standard error:\n" << err;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the application log:\n" << log;
  }
}

}  // namespace
}  // namespace ravlen
