// Start-up of the whole program (amber-pelican-testbed with the tiny model on
// a private desktop), as medians of 10 runs:
//   - exec to "ravlen: ready (" (model complete, started at login);
//   - a second start, exec to its exit;
//   - resident memory of the program idle in the tray, model loaded;
//   - resident memory of the program's own process with its window shown,
//     against the bare shell showing the same page (bare_shell).
// Prints "name: value" lines and the ratio line of the window against the
// bare shell.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "daemons.h"
#include "program/program_session.h"

namespace {

using namespace ravlen;
using ravlen::testing::ChildProcess;
using ravlen::testing::ProgramSession;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = 10;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Resident memory of one process, in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void settle() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

}  // namespace

int main() {
  auto session = ProgramSession::start();
  if (!session) return 1;
  // The tiny model, complete, where the testbed looks for it.
  const auto models = session->dir / "data/Amber Pelican/models/tiny-transducer";
  std::filesystem::create_directories(models);
  for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    std::filesystem::copy_file(std::filesystem::path(RAVLEN_TINY_MODEL_DIR) / f, models / f);
  const std::map<std::string, std::string> env = {{"RAVLEN_TESTBED_MODEL", RAVLEN_TINY_MODEL_DIR},
                                                   {"RAVLEN_TESTBED_MIRROR", "https://127.0.0.1:9/none"}};

  std::vector<double> ready_ms, second_ms, tray_rss, window_rss, bare_rss;
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "tray" + std::to_string(i);
    const auto t0 = Steady::now();
    ChildProcess program = session->run(RAVLEN_TESTBED, {"--autostart"}, name, env);
    if (!ProgramSession::wait_for([&] { return session->count(name, "ravlen: ready (") > 0; })) return 1;
    ready_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    settle();
    tray_rss.push_back(rss_mb(program.pid()));

    const auto t1 = Steady::now();
    ChildProcess second = session->run(RAVLEN_TESTBED, {}, name + "-second", env);
    if (second.wait(std::chrono::seconds(20)) != 0) return 1;
    second_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t1).count());
    ::kill(program.pid(), SIGTERM);
    program.wait(std::chrono::seconds(20));

    const std::string wname = "window" + std::to_string(i);
    ChildProcess with_window = session->run(RAVLEN_TESTBED, {}, wname, env);
    if (!ProgramSession::wait_for([&] {
          return session->count(wname, "ravlen: ready (") > 0 && !session->windows("Amber Pelican").empty();
        }))
      return 1;
    settle();
    window_rss.push_back(rss_mb(with_window.pid()));
    ::kill(with_window.pid(), SIGTERM);
    with_window.wait(std::chrono::seconds(20));

    const std::string bname = "bare" + std::to_string(i);
    ChildProcess bare = session->run(RAVLEN_BARE_SHELL, {}, bname);
    if (!ProgramSession::wait_for([&] { return !session->windows("Amber Pelican").empty(); })) return 1;
    settle();
    bare_rss.push_back(rss_mb(bare.pid()));
    bare.stop();
    ProgramSession::wait_for([&] { return session->windows("Amber Pelican").empty(); });
  }
  std::printf("exec to ready: %.0f ms (limit 1000)\n", median(ready_ms));
  std::printf("second start: %.0f ms (limit 250)\n", median(second_ms));
  std::printf("tray idle, model loaded: %.1f MB (limit 40)\n", median(tray_rss));
  std::printf("window shown: %.1f MB; bare shell on the same page: %.1f MB (limit +25)\n", median(window_rss),
              median(bare_rss));
  std::printf("ratio window memory: ours %.1f MB / bare shell %.1f MB = %.2f\n", median(window_rss), median(bare_rss),
              median(window_rss) / median(bare_rss));
  return 0;
}
