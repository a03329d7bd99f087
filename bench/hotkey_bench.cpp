// Time from a key press sent through XTest to the dictation key's Pressed at
// the application callback (the hook on XRecord, raw input on XInput2 and the
// matcher), on a private Xvfb started and stopped here. The dictation key is
// F9, taken from other programs by the key grab. Reports the median and the
// 99th percentile over 1,000 presses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "daemons.h"
#include "dictation/hotkey/hook.h"
#include "dictation/hotkey/records.h"
#include "x11_key_services.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "xlib.h"
// clang-format on

namespace {

using namespace ravlen;
using Steady = std::chrono::steady_clock;

constexpr unsigned kF9 = 75;  // X11 keycode

struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t pressed = 0, released = 0;
  Steady::time_point last_pressed;

  void on_notice(const hotkey::HotkeyNotice& n) {
    auto* e = std::get_if<hotkey::HotkeyNotice::Event>(&n.value);
    if (!e) return;
    auto now = Steady::now();
    std::lock_guard l(mutex);
    if (e->event == hotkey::HotkeyEvent::Pressed) {
      pressed += 1;
      last_pressed = now;
    } else if (e->event == hotkey::HotkeyEvent::Released) {
      released += 1;
    }
    changed.notify_all();
  }
  bool wait(uint64_t& counter, uint64_t at_least) {
    std::unique_lock l(mutex);
    return changed.wait_for(l, std::chrono::seconds(5), [&] { return counter >= at_least; });
  }
};

Display* g_display;
Arrivals* g_arrivals;

void send(unsigned keycode, bool down) {
  XTestFakeKeyEvent(g_display, keycode, down ? True : False, CurrentTime);
  XFlush(g_display);
}

void BM_KeyPressToCallback(benchmark::State& state) {
  std::vector<double> micros;
  micros.reserve(1000);
  for (auto _ : state) {
    uint64_t pressed = g_arrivals->pressed + 1, released = g_arrivals->released + 1;
    auto sent = Steady::now();
    send(kF9, true);
    if (!g_arrivals->wait(g_arrivals->pressed, pressed)) {
      state.SkipWithError("no Pressed");
      break;
    }
    double us;
    {
      std::lock_guard l(g_arrivals->mutex);
      us = std::chrono::duration<double, std::micro>(g_arrivals->last_pressed - sent).count();
    }
    state.SetIterationTime(us / 1e6);
    micros.push_back(us);
    send(kF9, false);
    if (!g_arrivals->wait(g_arrivals->released, released)) {
      state.SkipWithError("no Released");
      break;
    }
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_KeyPressToCallback)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto session = testing::DesktopSession::start();
  if (!session.ok()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", session.error().text().c_str());
    return 1;
  }

  {
    testing::X11KeyServices services;
    Arrivals arrivals;
    g_arrivals = &arrivals;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) return 1;  // the session is ended by its destructor

    auto state = hotkey::start(hotkey::Hotkey{hotkey::Key::F9, 0},
                               [&](const hotkey::HotkeyNotice& n) { arrivals.on_notice(n); });
    // Until the hook reports keys: tap F9 and wait for its events.
    for (int i = 0; i < 200 && hotkey::records().key_events.load() == 0; ++i) {
      send(kF9, true);
      send(kF9, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    arrivals.wait(arrivals.released, arrivals.pressed);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    hotkey::stop();
    XCloseDisplay(g_display);
  }
  return 0;
}
