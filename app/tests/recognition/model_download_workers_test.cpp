// The download and load workers against a loopback HTTPS mirror serving the
// tiny transducer: a failing mirror, a resumed download that ends loaded, and
// a download after a failed load that asks the mirror for nothing.
#include <gtest/gtest.h>

#include <thread>

#include "mirror_server.h"
#include "recognition/model_fixture.h"
#include "recognition/model_workers.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::main {
namespace {

namespace fs = std::filesystem;
using testing::MirrorServer;

const std::vector<std::string> kModelFiles = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                              "tokens.txt"};

struct DownloadWorkersTest : ::testing::Test, testing::ShellFixture {
  DownloadWorkersTest() { testing::make_test_ca(certs.path()); }

  model::DownloadOptions options() const {
    model::DownloadOptions o;
    o.test_ca_file = (certs / "ca.pem").string();
    o.limits = {std::chrono::seconds(5), std::chrono::seconds(5)};
    o.last_limits = o.limits;
    return o;
  }
  std::unique_ptr<MirrorServer> serve(const testing::TestModel::Files& files, const std::string& mode = "ok") {
    testing::TestModel(files, "https://127.0.0.1:9", {}).write_to(served.path());
    return std::make_unique<MirrorServer>(MirrorServer::Config{certs.path(), served.path(), "/tiny", mode},
                                          served / "requests.log");
  }
  ~DownloadWorkersTest() {
    while (model_workers_running() || window_creation_running()) std::this_thread::yield();
  }
  // Waits (with a limit that only stops a broken run) until the line was logged n times.
  bool wait_for_log(const std::string& line, size_t n = 1) {
    return testing::eventually([&] { return log_count(line) >= n; }, std::chrono::seconds(60));
  }

  testing::TempDir certs, served;
  std::shared_ptr<Shared> shared = make_shared_state();
  testing::TestModel::Files tiny = testing::TestModel::read_folder(RAVLEN_TINY_MODEL_DIR, kModelFiles);
};

TEST_F(DownloadWorkersTest, EveryMirrorAnswering503) {
  auto mirror = serve(tiny, "status:503");
  testing::TestModel model(tiny, mirror->origin() + "/tiny", options());
  start_model_download(shared);
  ASSERT_TRUE(wait_for_log("ravlen: model download failed: server answered HTTP 503"));
  ASSERT_TRUE(wait_for_log("ravlen: error counted model:download"));
  testing::eventually([&] { return *shared->phase.lock() == Phase::NoModel; });
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
  const ModelState m = *shared->model.lock();
  EXPECT_FALSE(m.downloading);
  EXPECT_EQ(m.error, strings::fill(strings::t(UiLang::En, "model_err_http"), "code", "503"));
}

TEST_F(DownloadWorkersTest, AnInterruptedDownloadResumesAndLoads) {
  auto mirror = serve(tiny);
  testing::TestModel model(tiny, mirror->origin() + "/tiny", options());
  model.install_part(0, 1000);
  start_model_download(shared);
  EXPECT_EQ(shared->model.lock()->total, model::total_size(model.manifest()));
  ASSERT_TRUE(wait_for_log("ravlen: ready (test-model, "));
  EXPECT_EQ(*shared->phase.lock(), Phase::Ready);
  EXPECT_TRUE(*shared->recognizer.read());
  const ModelState m = *shared->model.lock();
  EXPECT_TRUE(m.present);
  EXPECT_FALSE(m.downloading);
  EXPECT_EQ(m.done, m.total);
  EXPECT_EQ(m.error, std::nullopt);
  const auto requests = mirror->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "encoder.int8.onnx bytes=1000-"), requests.end());
  EXPECT_FALSE(fs::exists(model.folder() / std::string(kLoadingGuard)));
  // The page saw the progress, the last report at least.
  bool saw_done = false;
  for (const auto& e : shell.events())
    if (e.name == "status") {
      auto s = json::parse_strict(e.payload).value();
      saw_done |= s["model"]["done"] == s["model"]["total"] && s["model"]["downloading"] == true;
    }
  EXPECT_TRUE(saw_done);
}

TEST_F(DownloadWorkersTest, AfterAFailedLoadTheNextDownloadAsksForNothing) {
  // Files the manifest vouches for, but no model the library can load.
  testing::TestModel::Files broken = tiny;
  broken[0].second = std::string(broken[0].second.size(), 'x');
  auto mirror = serve(broken);
  testing::TestModel model(broken, mirror->origin() + "/tiny", options());
  start_model_download(shared);
  ASSERT_TRUE(wait_for_log("ravlen: model load failed: "));
  ASSERT_TRUE(wait_for_log("ravlen: error counted model:load"));
  const size_t asked = mirror->requests().size();
  EXPECT_EQ(asked, kModelFiles.size());
  // The failure publishes its status after it is logged and counted: let the
  // first run finish, so that its status is not read as the second start's.
  while (model_workers_running() || window_creation_running()) std::this_thread::yield();

  // The status the start publishes, before its worker walks the files (and
  // reports them one by one, complete as they are).
  const size_t events_before = shell.events().size();
  start_model_download(shared);
  const auto events = shell.events();
  auto first = std::find_if(events.begin() + events_before, events.end(),
                            [](const auto& e) { return e.name == "status"; });
  ASSERT_NE(first, events.end());
  const json::Json started = json::parse_strict(first->payload).value()["model"];
  EXPECT_EQ(started["done"], started["total"]) << "every file is complete from the start";
  EXPECT_EQ(started["downloading"], true);
  EXPECT_EQ(started["error"], nullptr);
  ASSERT_TRUE(wait_for_log("ravlen: model load failed: ", 2)) << "the load worker runs again";
  EXPECT_EQ(mirror->requests().size(), asked);
  // The phase goes back after the failure is logged and counted.
  EXPECT_TRUE(testing::eventually([&] { return *shared->phase.lock() == Phase::NoModel; }))
      << "phase " << kPhaseNames[static_cast<size_t>(*shared->phase.lock())];
  while (window_creation_running()) std::this_thread::yield();
}

}  // namespace
}  // namespace ravlen::main
