#pragma once
// A whole dictation set-up on a private desktop, for the desktop test and
// the benchmark: Xvfb with a private session bus (and the accessibility bus),
// a PulseAudio server with a virtual microphone, the GTK test window, and the
// program's real parts: the hotkey module, the recorder, the paste worker,
// the sounds, the password probe, the history folder and the dictation loop.
// Keys are sent through XTest; speech is played into the microphone with
// paplay. The includer defines RAVLEN_TEST_ENTRY and RAVLEN_A11Y_HELPER.
#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "atspi_focus.h"
#include "audio_in_pulse.h"
#include "audio_out_pulse.h"
#include "beast_websocket.h"
#include "capture/recorder_test_util.h"
#include "daemons.h"
#include "dictation/dictation_loop.h"
#include "dictation/hotkey/hook.h"
#include "dictation/hotkey/records.h"
#include "dictation/paste.h"
#include "dictation/speech.h"
#include "entry_window.h"
#include "fake_shell.h"
#include "ravlen/recognizer.h"
#include "shell/shared.h"
#include "x11_clipboard.h"
#include "x11_input.h"
#include "x11_key_services.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#undef Status
#undef None
// clang-format on

namespace ravlen::testing {

// X11 keycodes.
inline constexpr unsigned kRightAltKey = 108;
inline constexpr unsigned kEscapeKey = 9;
inline constexpr unsigned kF9Key = 75;

class DesktopDictation {
 public:
  struct Options {
    Settings settings;
    RecognizerPtr recognizer;         // the local engine, when loaded
    std::string cloud_url;            // the stream address the cloud jobs use
  };

  ~DesktopDictation() { stop(); }

  // The daemons, the window and the services; nothing of the program yet.
  Status start_desktop() {
    env_.set({{"HOME", home_.path().string()}});
    auto desktop = DesktopSession::start();
    if (!desktop) return desktop.error();
    desktop_ = std::move(*desktop);
    auto pulse = PulseDaemon::start();
    if (!pulse) return pulse.error();
    pulse_ = std::move(*pulse);
    display_ = XOpenDisplay(nullptr);
    if (!display_) return Error("no display");
    x11_ = std::make_unique<X11Services>();
    window = std::make_unique<EntryWindow>();
    return window->start();
  }

  // The program's parts over a fresh state; the dictation key is the
  // settings' "hotkey", AltGr when they have none.
  void start_program(Options options) {
    paste::TYPED_SINCE_PASTE.store(true);
    const hotkey::Hotkey binding =
        hotkey::Hotkey::parse(options.settings.hotkey.value_or("")).value_or(hotkey::Hotkey::default_binding());
    auto sound = sound::spawn_sound_thread();
    shared = std::make_shared<Shared>(std::move(options.settings), nullptr, std::move(sound),
                                      history::HistoryStore(platform_.dir / "Recordings"));
    if (options.recognizer) {
      *shared->recognizer.write() = options.recognizer;
      *shared->phase.lock() = Phase::Ready;
    }
    auto [paste_tx, paste_rx] = channel<paste::PasteRequest>();
    paste_ = std::move(paste_tx);
    paste_worker_ = std::thread([rx = std::move(paste_rx)]() mutable { paste::paste_thread_main(std::move(rx), {}); });

    probe_ = std::make_unique<main::FocusProbe>();
    main::DictationServices services;
    services.cloud.url = options.cloud_url;
    services.cloud.token = [] { return account::ApiResult<std::string>(std::string("desktop-token")); };
    services.cloud.forget_token = [] {};
    services.cloud.refresh = [] {};
    services.probe = [probe = probe_.get()] { return probe->ask(); };
    services.start_cloud_job = cloud::spawn_cloud_job;

    auto [events_tx, events_rx] = channel<main::DictationEvent>();
    events_ = std::make_shared<Sender<main::DictationEvent>>(std::move(events_tx));
    dictation_ = std::thread([rx = std::move(events_rx), s = shared, rec = recorder::Recorder::spawn(), p = paste_,
                              services = std::move(services)]() mutable {
      main::DictationLoop loop(std::move(rx), std::move(s), std::move(rec), std::move(p), std::move(services));
      loop.run();
    });
    main::FocusProbe* probe = probe_.get();
    std::weak_ptr<Sender<main::DictationEvent>> weak_events = events_;
    std::atomic<uint64_t>* presses = &presses_;
    hotkey_ = hotkey::start(binding, [weak_events, probe, presses](const hotkey::HotkeyNotice& n) {
      auto* e = std::get_if<hotkey::HotkeyNotice::Event>(&n.value);
      auto events = weak_events.lock();
      if (!e || !events) return;
      if (e->event == hotkey::HotkeyEvent::Pressed) {
        probe->warm_up();
        ++*presses;
      }
      (void)events->send(main::DictationEvent{e->event, clock().now()});
    });
    shared->hotkey.set(hotkey_);
  }

  // Ends the program's parts (the daemons stay until destruction).
  void stop() {
    if (!dictation_.joinable()) return;
    events_.reset();
    hotkey::stop();
    hotkey_.reset();
    dictation_.join();
    paste_.reset();
    paste_worker_.join();
    shared.reset();
    probe_.reset();
    eventually([] {
      return threads_named("ravlen-uia") == 0 && threads_named("ravlen-sound") == 0 &&
             threads_named("ravlen-cue") == 0 && threads_named("ravlen-local") == 0 &&
             threads_named("ravlen-cloud-jo") == 0 && threads_named("ravlen-cloud-io") == 0;
    });
    recorder_threads_ended();
  }

  void key(unsigned keycode, bool down) { keys({{keycode, down}}); }
  // Several key events sent at once: the X server takes them one right
  // after the other, however busy the machine.
  void keys(std::initializer_list<std::pair<unsigned, bool>> events) {
    for (auto [keycode, down] : events) XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  // The X server's key repeat on ("xset r on"), a press every `interval`
  // after the first 300 ms.
  void repeat_keys(std::chrono::milliseconds interval) {
    XAutoRepeatOn(display_);
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 300, static_cast<unsigned>(interval.count()));
    XSync(display_, False);
  }
  // The dictation key's presses the hotkey module forwarded, repeats included.
  uint64_t presses() const { return presses_.load(); }
  // Removes the virtual microphone, as a device that is unplugged: the
  // recording's stream, which never moves to another source, fails.
  bool pull_microphone() { return pulse_->pactl({"unload-module", "module-virtual-source"}).value_or(-1) == 0; }
  // Taps left Shift until the hook and raw input have both seen keys. The
  // pauses let the watchdog set the hook again should it have started deaf.
  bool wait_until_listening() {
    for (int i = 0; i < 120; ++i) {
      if (listening_probe()) return true;
      key(50, true);
      key(50, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(i < 5 ? 50 : 700));
    }
    return listening_probe();
  }

  Phase phase() { return *shared->phase.lock(); }
  bool wait_phase(Phase p, std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (phase() == p) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return phase() == p;
  }

  // Speech made once with espeak-ng and sox: 16 kHz mono 16-bit.
  std::filesystem::path speech(const std::string& words) {
    return make_speech(files_.path(), std::to_string(spoken_++), words, pulse_->env());
  }
  // Plays the file into the microphone and returns when it has been played.
  bool speak(const std::filesystem::path& file) { return speak_into_microphone(file, pulse_->env()); }

  std::vector<Entry> entries() { return shared->history.list_entries(); }

 private:
  struct X11Services {
    X11KeyServices keys;
    platform::os::X11Clipboard clipboard;
    platform::os::XTestKeyInjection injection;
    platform::ScopedService<platform::Clipboard> s1{clipboard};
    platform::ScopedService<platform::KeyInjection> s2{injection};
  };
  static bool listening_probe() {
    return hotkey::records().raw_tick.load() != 0 && hotkey::records().key_events.load() > 0;
  }

  TempDir home_, files_;
  ScopedEnv env_;
  std::unique_ptr<DesktopSession> desktop_;
  std::unique_ptr<PulseDaemon> pulse_;
  FakePlatform platform_;
  FakeShell shell_;
  platform::ScopedService<platform::Shell> shell_slot_{shell_};
  platform::os::AtspiFocus focus_{RAVLEN_A11Y_HELPER};
  platform::ScopedService<platform::Focus> focus_slot_{focus_};
  platform::os::PulseAudioIn audio_in_;
  platform::ScopedService<platform::AudioIn> audio_in_slot_{audio_in_};
  platform::os::PulseAudioOut audio_out_;
  platform::ScopedService<platform::AudioOut> audio_out_slot_{audio_out_};
  platform::os::BeastWebSocketConnector connector_;
  platform::ScopedService<platform::WebSocketConnector> connector_slot_{connector_};
  Display* display_ = nullptr;
  std::unique_ptr<X11Services> x11_;
  size_t spoken_ = 0;
  std::atomic<uint64_t> presses_{0};

 public:
  std::unique_ptr<EntryWindow> window;
  std::shared_ptr<Shared> shared;

 private:
  std::unique_ptr<main::FocusProbe> probe_;
  std::shared_ptr<hotkey::HotkeyState> hotkey_;
  std::shared_ptr<Sender<main::DictationEvent>> events_;
  paste::PasteSender paste_;
  std::thread paste_worker_;
  std::thread dictation_;

 public:
  // Declared last: closed first, before the X server goes.
  struct DisplayCloser {
    Display*& d;
    ~DisplayCloser() {
      if (d) XCloseDisplay(d);
    }
  } display_closer_{display_};
};

}  // namespace ravlen::testing
