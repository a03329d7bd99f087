// The model workers with the shell double and the fake clock: download
// failures in the user's words, progress pacing, one download at a time, no
// data folder, and the load worker's checks before it loads.
#include "recognition/model_workers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "recognition/model_fixture.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::main {
namespace {

namespace fs = std::filesystem;
using model::DownloadError;

// Every test starts from a fresh shared state, on top of the shell double and the fake platform
// that ShellFixture brings. The tests call the workers directly on their own thread, except the
// last one, which needs two threads.
struct ModelWorkersTest : ::testing::Test, testing::ShellFixture {
  size_t status_events() {
    // Counts without taking the events away, so a test compares with a number read earlier and not
    // with zero.
    size_t n = 0;
    for (const auto& e : shell.events()) n += e.name == "status";
    return n;
  }
  // A failed load has the main window created in the background, so a test must wait here before
  // it looks at shell.window. The loop yields and has no time limit.
  void wait_for_window() {
    while (window_creation_running()) std::this_thread::yield();
  }
  // The guard is a temporary that outlives the copy, so the caller gets its own string and holds
  // no lock.
  std::optional<std::string> model_error() { return shared->model.lock()->error; }
  std::shared_ptr<Shared> shared = make_shared_state();
};

TEST_F(ModelWorkersTest, EachDownloadFailureHasItsTextAndKey) {
  auto t = [](std::string_view key) { return strings::t(UiLang::En, key); };
  struct Case {
    DownloadError error;
    std::string text;
    // The name the failure is counted under, as in the log line "error counted model:download".
    // Offline and lack of space have keys of their own; the other four kinds share one.
    std::string key;
  };
  // Sizes are shown in whole MiB, rounded up: 100 MiB and one byte needed reads 101, exactly 10
  // MiB free stays 10. That text has two placeholders, so fill runs twice.
  const Case cases[] = {
      {DownloadError::offline("timed out"), t("model_err_offline"), "model:download:offline"},
      {DownloadError::space(100 * 1'048'576ull + 1, 10 * 1'048'576ull),
       strings::fill(strings::fill(t("model_err_space"), "need", "101"), "free", "10"), "model:download:space"},
      {DownloadError::http(503), strings::fill(t("model_err_http"), "code", "503"), "model:download"},
      {DownloadError::corrupt("encoder.int8.onnx"), t("model_err_corrupt"), "model:download"},
      {DownloadError::cancelled(), t("model_err_cancelled"), "model:download"},
      {DownloadError::other("rename failed"), strings::fill(t("model_err_other"), "error", "rename failed"),
       "model:download"},
  };
  for (const Case& c : cases) {
    DownloadFailure f = download_failure(c.error, UiLang::En);
    EXPECT_EQ(f.text, c.text) << c.error.text();
    EXPECT_EQ(f.key, c.key) << c.error.text();
    EXPECT_EQ(f.text.find('{'), std::string::npos) << "every placeholder filled: " << f.text;
  }
  // The code must reach the Russian text too; its wording is left open here.
  EXPECT_NE(download_failure(DownloadError::http(404), UiLang::Ru).text.find("404"), std::string::npos);
  EXPECT_EQ(mib_rounded_up(0), 0u);
  EXPECT_EQ(mib_rounded_up(1), 1u);
  // A whole multiple is not rounded further; one byte more makes it 2.
  EXPECT_EQ(mib_rounded_up(1'048'576), 1u);
  EXPECT_EQ(mib_rounded_up(1'048'577), 2u);
}

TEST_F(ModelWorkersTest, ProgressReachesThePageAtMostEvery200Ms) {
  FakeClock clock;
  // The fake clock is in place before the progress object is made, and stands still until the
  // first report, so the pacing is measured from a known moment.
  ScopedClock scoped(clock);
  DownloadProgress progress(shared);
  const size_t start = status_events();
  progress.on_download_progress(10, 100);  // at the worker's start
  clock.advance(std::chrono::milliseconds(200));
  progress.on_download_progress(20, 100);  // 200 ms: not yet
  EXPECT_EQ(status_events(), start);
  // The limit is strict: at exactly 200 ms nothing was sent, at 201 ms the report goes out.
  clock.advance(std::chrono::milliseconds(1));
  progress.on_download_progress(30, 100);  // 201 ms
  EXPECT_EQ(status_events(), start + 1);
  progress.on_download_progress(100, 100);  // the last one always goes
  EXPECT_EQ(status_events(), start + 2);
  // Every report is kept, sent or not; the tray is left alone.
  EXPECT_EQ(shared->model.lock()->done, 100u);
  EXPECT_EQ(shell.run_jobs(), 0u);
}

TEST_F(ModelWorkersTest, ASecondDownloadRequestDoesNothing) {
  testing::TestModel model({{"a.bin", "aaaa"}});
  {
    // The inner scope gives the lock back, because this same thread locks the model state again
    // below.
    auto m = shared->model.lock();
    m->downloading = true;
    // A marker: a download that really started anew would not be expected to leave 7 here.
    m->done = 7;
  }
  // Drops what was recorded so far, so the empty list below speaks only of the second request.
  shell.take_events();
  start_model_download(shared);
  EXPECT_EQ(shared->model.lock()->done, 7u);
  EXPECT_TRUE(shell.take_events().empty());
  EXPECT_EQ(*shared->phase.lock(), Phase::Loading);
}

TEST_F(ModelWorkersTest, WithoutADataFolderTheDownloadFailsAtOnce) {
  testing::TestModel model({{"a.bin", "aaaa"}});
  // With no data folder there is no place for the model, so the failure is already in the state
  // when start_model_download returns and the test needs no waiting.
  platform.folders.data.reset();
  start_model_download(shared);
  const auto m = *shared->model.lock();
  EXPECT_FALSE(m.downloading);
  ASSERT_TRUE(m.error);
  // Filling the placeholder with nothing leaves the fixed beginning of the text. This works as a
  // prefix only while {error} stands at the end of the English string.
  EXPECT_TRUE(m.error->starts_with(strings::fill(strings::t(UiLang::En, "model_err_other"), "error", "")));
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
  EXPECT_TRUE(logged("ravlen: model download failed: "));
  EXPECT_TRUE(logged("ravlen: error counted model:download"));
  // The load worker finds nothing either.
  model_load_thread_main(shared);
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
}

TEST_F(ModelWorkersTest, TheWorkersLeaveARunningDictationsPhaseAlone) {
  testing::TestModel model({{"a.bin", "aaaa"}});  // not on disk: the load ends in no_model
  for (Phase p : {Phase::Recording, Phase::HandsFree, Phase::Transcribing, Phase::Ready}) {
    SCOPED_TRACE(phase_name(p));
    *shared->phase.lock() = p;
    // Read anew in each round, since events from the earlier phases stay in the list.
    const size_t before = status_events();
    model_load_thread_main(shared);
    // Only Ready gives way to NoModel; the three phases of a dictation under way must survive the
    // load's outcome.
    EXPECT_EQ(*shared->phase.lock(), p == Phase::Ready ? Phase::NoModel : p);
    EXPECT_EQ(status_events(), before + 1) << "the model's state is published all the same";
  }
}

// A model whose files are present but no model the library can load, and a
// large file (beyond the size the digest cache is trusted for).
struct LoadTest : ModelWorkersTest {
  LoadTest() {
    model.install();
    const fs::path large = model.folder() / "weights.bin";
    int fd = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Growing an empty file this way fills it with zeros without writing them, so a file of the
    // threshold size costs little.
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(model::kCacheThreshold)), 0);
    ::close(fd);
    // The manifest learns the large file's digest from the file itself.
    spec = model.manifest();
    spec.files.push_back({"weights.bin", model::sha256_file(large).value(), model::kCacheThreshold});
    // Replaces the source that TestModel set. It takes the address of spec, so a file a test adds
    // to spec later is seen by the load worker too.
    set_model_source({&spec, {}});
    // Enters the large file in the digest cache while it is still whole; the damage comes after
    // this.
    model::record_verified(model.folder(), "weights.bin");
  }
  // Changes one byte of the large file and keeps its time, so the cache still matches.
  void damage_large_file() {
    const fs::path large = model.folder() / "weights.bin";
    struct stat st {};
    ASSERT_EQ(::stat(large.c_str(), &st), 0);
    int fd = ::open(large.c_str(), O_WRONLY);
    // Overwrites one zero byte in place, so the size stays the same and only the digest can tell.
    ASSERT_EQ(::pwrite(fd, "x", 1, 12345), 1);
    ::close(fd);
    // Times read before the write are put back after it, with their nanoseconds.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, large.c_str(), times, 0), 0);
  }
  // The contents agree with the manifest's digests, so verification passes and the failure comes
  // from the library.
  testing::TestModel model{{{"encoder.int8.onnx", std::string(64, 'e')},
                            {"decoder.int8.onnx", std::string(32, 'd')},
                            {"joiner.int8.onnx", std::string(32, 'j')},
                            {"tokens.txt", "a 0\nb 1\n"}}};
  model::ModelSpec spec;
};

TEST_F(LoadTest, ALeftGuardFindsADamagedFileTheCacheWouldTrust) {
  damage_large_file();
  // Stands for a load that never came back. The temporary stream closes at the end of this
  // statement, so the file is on disk before the worker looks.
  std::ofstream(model.folder() / std::string(kLoadingGuard)).put('\0');
  model_load_thread_main(shared);
  EXPECT_TRUE(logged("ravlen: the previous model load did not return: checking every file"));
  EXPECT_TRUE(logged("ravlen: model damaged: weights.bin (deleted, download again)"));
  EXPECT_TRUE(logged("ravlen: error counted model:damaged"));
  EXPECT_FALSE(logged("ravlen: loading model from"));
  EXPECT_FALSE(fs::exists(model.folder() / "weights.bin"));
  EXPECT_FALSE(fs::exists(model.folder() / std::string(kLoadingGuard)));
  EXPECT_EQ(model_error(), strings::t(UiLang::En, "model_damaged"));
  EXPECT_FALSE(shared->model.lock()->present);
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
  wait_for_window();
  EXPECT_TRUE(shell.window("main"));
}

TEST_F(LoadTest, WithoutAGuardTheCacheIsTrustedAndTheLoadFails) {
  damage_large_file();
  model_load_thread_main(shared);
  // The same damage as in the test above goes unnoticed here: size and time still match the cache,
  // so the load is tried.
  EXPECT_FALSE(logged("checking every file"));
  EXPECT_TRUE(logged("ravlen: model files verified in "));
  EXPECT_TRUE(logged("ravlen: loading model from " + model.folder().string()));
  EXPECT_TRUE(logged("ravlen: model load returned after "));
  EXPECT_TRUE(logged("ravlen: model load failed: sherpa-onnx failed to create the recognizer"));
  EXPECT_TRUE(logged("ravlen: error counted model:load"));
  ASSERT_TRUE(model_error());
  // The error in full: its message and each cause.
  EXPECT_TRUE(model_error()->starts_with(strings::fill(strings::t(UiLang::En, "model_load_failed"), "error",
                                                       "sherpa-onnx failed to create the recognizer: ")))
      << *model_error();
  EXPECT_FALSE(fs::exists(model.folder() / std::string(kLoadingGuard))) << "the guard goes once the load returned";
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
  EXPECT_FALSE(*shared->recognizer.read());
  wait_for_window();
  EXPECT_TRUE(shell.window("main"));
}

TEST_F(LoadTest, AFailedLoadLeavesTheWindowAloneWhenTheCloudStandsIn) {
  {
    auto s = shared->settings.lock();
    s->account = AccountSettings{"a@b.cd", "t", std::nullopt};
    s->me = Me{"a@b.cd"};
    s->engine = Engine::Cloud;
  }
  model_load_thread_main(shared);
  EXPECT_TRUE(logged("ravlen: model load failed: "));
  // Needed for the negative check too: without it, a window still being created would pass for
  // none.
  wait_for_window();
  EXPECT_FALSE(shell.window("main"));
}

TEST_F(LoadTest, FilesThatCouldNotBeCheckedAreNotLoaded) {
  // A file whose size can be read but whose contents cannot.
  spec.files.push_back({"unreadable.bin", std::string(64, '0'), 0});
  fs::create_symlink("/proc/self/mem", model.folder() / "unreadable.bin");
  model_load_thread_main(shared);
  EXPECT_TRUE(logged("ravlen: model files could not be checked: "));
  EXPECT_FALSE(logged("ravlen: loading model from"));
  EXPECT_TRUE(logged("ravlen: error counted model:load"));
  ASSERT_TRUE(model_error());
  EXPECT_TRUE(model_error()->starts_with(strings::fill(strings::t(UiLang::En, "model_load_failed"), "error", "")));
  EXPECT_EQ(*shared->phase.lock(), Phase::NoModel);
}

TEST_F(LoadTest, LoadsRunOneAtATime) {
  // The model cannot be loaded, but a failed load still logs both lines, which is enough to see
  // the order. Overlapping loads would give L, L, R, R.
  std::thread a([&] { model_load_thread_main(shared); });
  std::thread b([&] { model_load_thread_main(shared); });
  a.join();
  b.join();
  // Each load's guard lives from its "loading" line to its "returned" line;
  // a second load in between would remove the first one's guard.
  std::vector<char> order;
  for (const std::string& line : applog::snapshot()) {
    if (line.find("ravlen: loading model from") != std::string::npos) order.push_back('L');
    if (line.find("ravlen: model load returned after") != std::string::npos) order.push_back('R');
  }
  EXPECT_EQ(order, (std::vector<char>{'L', 'R', 'L', 'R'}));
}

}  // namespace
}  // namespace ravlen::main
