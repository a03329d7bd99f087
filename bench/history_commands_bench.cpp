// What two history commands cost the main thread, through the dispatch:
// history_list over a folder of 10,000 entries, next to a plain loop that
// reads and parses the same files; and history_play of a 10-minute
// recording (the read of its WAV file and the hand-over to the sound worker).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "benchmark_ratios.h"
#include "ravlen/channel.h"
#include "ravlen/files.h"
#include "ravlen/json.h"
#include "program/dispatch.h"
#include "shell/shared.h"
#include "test_support.h"

namespace {

using namespace ravlen;
namespace fs = std::filesystem;

// Measures the two commands on one shared fixture, which is filled with real files on first use
// and then kept for the whole run. Each command goes through the dispatch with a reply object that
// stores the answer as a string, and the benchmark checks that string before the figure counts.
// The fixture also holds the receiving end of the sound channel, so played clips land in a queue
// that the benchmark empties itself.
constexpr int kEntries = 10'000;
constexpr size_t kTenMinutes = 16'000 * 600;

// Folds both outcomes into one string: the prefix keeps a rejection from looking like a list,
// which starts with a bracket, or like the null of a successful play.
class Reply final : public platform::InvokeReply {
 public:
  void resolve(std::string result) override { answer = std::move(result); }
  void reject(std::string error) override { answer = "rejected " + error; }
  std::string answer;
};

struct Fixture {
  Fixture() {
    auto [tx, rx] = channel<sound::CueClip>();
    clips = std::move(rx);
    shared = std::make_shared<Shared>(Settings{}, nullptr, tx, history::HistoryStore(folder));
    // The recording first: it makes the folder.
    auto rec = shared->history.start_recording(1'600'000'000'000);
    std::vector<float> audio(kTenMinutes);
    // A ramp repeating every 200 samples, from -0.25 up to 199/400 - 0.25 = 0.2475, so the samples
    // stay well inside full scale.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i % 200) / 400.0f - 0.25f;
    rec->append_samples(audio);
    long_id = rec->entry.id;
    shared->history.finish_recording(rec->entry, std::move(rec->wav));
    for (int i = 0; i < kEntries; ++i) {
      // Ids are milliseconds and the next field seconds, both advancing one second per entry, so
      // no two entries share an id.
      Entry e{std::to_string(1'700'000'000'000 + int64_t{i} * 1'000), 1'700'000'000 + i, 4.25, EntryStatus::Ok,
              "a dictated sentence of about the usual length, number " + std::to_string(i), std::nullopt};
      (void)shared->history.save_entry(e);
    }
  }

  // Reads the answer as soon as the handler returns, so it suits only commands that reply before
  // then.
  std::string call(std::string_view name, const json::Json& args) {
    auto reply = std::make_shared<Reply>();
    main::invoke_handler(shared, name, args, reply);
    return std::move(reply->answer);
  }

  // Comes first because the folder's initialiser reads its data path; it is also destroyed last.
  testing::FakePlatform platform;
  fs::path folder = *platform.folders.data / "Recordings";
  Receiver<sound::CueClip> clips;
  std::shared_ptr<Shared> shared;
  std::string long_id;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HistoryList(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::string answer = f.call("history_list", json::Json::object());
    if (answer.front() != '[') state.SkipWithError(answer.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_HistoryList)->Unit(benchmark::kMillisecond);

// The floor: every entry file read and parsed, nothing else.
void BM_ReadAndParseEntryFiles(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(f.folder)) {
      // Leaves out the recording's WAV file.
      if (e.path().extension() != ".json") continue;
      auto text = files::read_file(e.path(), history::kMaxEntryBytes);
      json::Json doc = json::Json::parse(*text);
      n += doc.size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadAndParseEntryFiles)->Unit(benchmark::kMillisecond);

void BM_HistoryPlayTenMinutes(benchmark::State& state) {
  Fixture& f = fixture();
  const json::Json args = {{"id", f.long_id}};
  for (auto _ : state) {
    std::string answer = f.call("history_play", args);
    if (answer != "null") state.SkipWithError(answer.c_str());
    state.PauseTiming();
    // Empties the queue off the clock, so ten-minute clips don't pile up across iterations.
    while (f.clips.try_recv().ok()) {
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HistoryPlayTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // With no counter named, the ratio compares wall times; a filter that drops either benchmark
  // drops the line.
  return ravlen::bench::run_with_ratios(
      argc, argv,
      {{"history_list of 10,000 entries", "BM_HistoryList", "reading and parsing the files", "BM_ReadAndParseEntryFiles"}});
}
