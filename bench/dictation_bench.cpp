// Time from the dictation key's release (sent through XTest) to the text in
// a focused GTK entry, on a private Xvfb with a virtual microphone: the
// program's hotkey module, recorder, dictation loop, paste worker and X11
// clipboard, with the fake cloud service answering at once, and with the
// tiny local model. Each dictation holds the key while a short phrase is
// played into the microphone. Prints the median and the 90th percentile, in
// full and without the paste worker's fixed 40 ms pause before the keys
// (for the local model also without the tail decode, which the log gives).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dictation/desktop_dictation.h"
#include "fake_cloud.h"
#include "ravlen/applog.h"
#include "recognition/tiny_model.h"

namespace {

using namespace ravlen;
using Steady = std::chrono::steady_clock;
namespace step = tools::step;

constexpr int kRuns = 25;
// The tiny model gives no text for about half the recordings.
constexpr int kMostWithoutText = 4 * kRuns;
constexpr double kPastePauseMs = 40;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The seconds of the last "local text ... after the release" line.
double last_tail_decode_ms() {
  double ms = 0;
  for (const std::string& line : applog::snapshot()) {
    size_t at = line.find("ravlen: local text ");
    if (at != std::string::npos) ms = std::stod(line.substr(at + 19)) * 1000;
  }
  return ms;
}

struct Figures {
  std::vector<double> full, without_pause, without_tail;
  int without_text = 0;  // dictations whose recognised text was empty
};

bool run(const char* name, Engine engine, RecognizerPtr recognizer, const std::string& url, Figures& out) {
  testing::DesktopDictation d;
  if (auto s = d.start_desktop(); !s) {
    std::fprintf(stderr, "%s: desktop did not start: %s\n", name, s.error().text().c_str());
    return false;
  }
  Settings settings;
  settings.engine = engine;
  if (engine == Engine::Cloud) settings.account = AccountSettings{"bench@example.com", "refresh", std::nullopt};
  d.start_program({settings, recognizer, url});
  if (!d.wait_until_listening() || d.window->ask("focus plain") != "focused plain") {
    std::fprintf(stderr, "%s: no key or no focus\n", name);
    return false;
  }
  auto phrase = d.speech("one two three");
  const Phase resting = engine == Engine::Cloud && !recognizer ? Phase::NoModel : Phase::Ready;
  size_t length = d.window->ask("text plain").size();
  while (out.full.size() < static_cast<size_t>(kRuns)) {
    d.key(testing::kRightAltKey, true);
    if (!d.wait_phase(Phase::Recording) || !d.speak(phrase)) return false;
    const Steady::time_point released = Steady::now();
    d.key(testing::kRightAltKey, false);
    Steady::time_point arrived;
    // The tiny model's weights are random: for some recordings its text is
    // empty and nothing is pasted. Such a dictation ends without text; it is
    // counted apart and left out of the figures.
    std::optional<Steady::time_point> ended;
    bool no_text = false;
    for (;;) {
      std::string text = d.window->ask("text plain");
      arrived = Steady::now();
      if (text.size() > length) {
        length = text.size();
        break;
      }
      if (!ended && d.phase() == resting) ended = arrived;
      no_text = ended && arrived - *ended > std::chrono::seconds(2);
      if (no_text) break;
      if (arrived - released > std::chrono::seconds(30)) {
        std::fprintf(stderr, "%s: no text after 30 s\n", name);
        return false;
      }
    }
    if (no_text) {
      if (++out.without_text > kMostWithoutText) {
        std::fprintf(stderr, "%s: more than %d dictations without text\n", name, kMostWithoutText);
        return false;
      }
      continue;
    }
    double ms = std::chrono::duration<double, std::milli>(arrived - released).count();
    out.full.push_back(ms);
    out.without_pause.push_back(ms - kPastePauseMs);
    d.wait_phase(resting);
    out.without_tail.push_back(ms - kPastePauseMs - (engine == Engine::Local ? last_tail_decode_ms() : 0));
  }
  return true;
}

void report(const char* name, const Figures& f) {
  std::printf("%-12s release -> text in the entry, %d dictations", name, kRuns);
  if (f.without_text > 0) std::printf(" (%d more gave no text)", f.without_text);
  std::printf("\n");
  std::printf("  in full:                 median %6.1f ms  p90 %6.1f ms\n", percentile(f.full, 0.5),
              percentile(f.full, 0.9));
  std::printf("  without the 40 ms pause: median %6.1f ms  p90 %6.1f ms\n", percentile(f.without_pause, 0.5),
              percentile(f.without_pause, 0.9));
  if (f.without_tail != f.without_pause)
    std::printf("  and without tail decode: median %6.1f ms  p90 %6.1f ms\n", percentile(f.without_tail, 0.5),
                percentile(f.without_tail, 0.9));
}

}  // namespace

int main() {
  tools::FakeCloudService cloud(
      {step::wait_for("start"), step::send(R"({"type":"ready","remaining_s":600})"), step::wait_for("end"),
       step::send(R"({"type":"final","text":"cloud words","audio_s":1})"), step::close(1000)});
  Figures cloud_figures;
  if (!run("fake cloud", Engine::Cloud, nullptr, cloud.url(), cloud_figures)) return 1;

  Result<RecognizerPtr> tiny = testing::load_tiny_model();
  if (!tiny) {
    std::fprintf(stderr, "tiny model: %s\n", tiny.error().text().c_str());
    return 1;
  }
  Figures local_figures;
  if (!run("tiny model", Engine::Local, *tiny, "", local_figures)) return 1;

  report("fake cloud", cloud_figures);
  report("tiny model", local_figures);
  return 0;
}
