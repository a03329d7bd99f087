// Page commands end to end on a real desktop: the GTK shell on Xvfb with a
// private session bus, a page that calls the commands through
// ravlen.invoke, the X11 clipboard read back by xclip, the sound worker on a
// PulseAudio null sink recorded from its monitor, and the dictation key on
// the real X11 hooks driven by XTest.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio_out_pulse.h"
#include "daemons.h"
#include "dictation/hotkey/hook.h"
#include "dictation/hotkey/records.h"
#include "dictation/monitor_recording.h"
#include "ravlen/applog.h"
#include "ravlen/platform/shell.h"
#include "shell/app_context.h"
#include "shell/desktop_shell_fixture.h"
#include "program/dispatch.h"
#include "shell/page_host.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"
#include "shell/window.h"
#include "test_support.h"
#include "x11_clipboard.h"
#include "x11_key_services.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "xlib.h"
// clang-format on
// Xlib's None would rewrite HotkeyStatus::Kind::None.
#undef None

namespace ravlen::testing {
const AssetTable& command_page_assets();
}

namespace ravlen {
namespace {

using namespace std::chrono_literals;
using json::Json;

// X11 keycodes (evdev code + 8).
constexpr unsigned kControlL = 37, kShiftL = 50, kRightAlt = 108, kD = 40;

using testing::pump_until;

// Dictation-key events at the application callback.
struct KeyEvents {
  std::mutex mutex;
  std::vector<hotkey::HotkeyEvent> events;
  hotkey::HotkeyCallback callback() {
    return [this](const hotkey::HotkeyNotice& n) {
      std::lock_guard l(mutex);
      if (auto* e = std::get_if<hotkey::HotkeyNotice::Event>(&n.value)) events.push_back(e->event);
    };
  }
  std::vector<hotkey::HotkeyEvent> take() {
    std::lock_guard l(mutex);
    return std::exchange(events, {});
  }
};

// 1.5 s of 440 Hz at 16 kHz, faded in and out over 10 ms.
std::vector<float> tone() {
  std::vector<float> x(24'000);
  for (size_t i = 0; i < x.size(); ++i) {
    const double fade = std::min({1.0, i / 160.0, (x.size() - 1 - i) / 160.0});
    x[i] = static_cast<float>(0.5 * fade * std::sin(2 * std::numbers::pi * 440 * i / 16'000.0));
  }
  return x;
}

class PageCommandsDesktop : public testing::DesktopShellTest {
 protected:
  void SetUp() override {
    applog::clear_for_tests();
    DesktopShellTest::SetUp();
    std::filesystem::create_directories(dir / "home");
    env.set({{"HOME", (dir / "home").string()}});
    auto pulse_started = testing::PulseDaemon::start();
    ASSERT_TRUE(pulse_started.ok()) << pulse_started.error().text();
    pulse = std::move(*pulse_started);
    Status st = testing::start_speaker_monitor(*pulse, monitor);
    ASSERT_TRUE(st.ok()) << st.error().text();
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    clipboard = std::make_unique<platform::os::X11Clipboard>();
    clipboard_slot = std::make_unique<platform::ScopedService<platform::Clipboard>>(*clipboard);
    keys = std::make_unique<testing::X11KeyServices>();
  }
  void TearDown() override {
    hotkey::stop();
    shell_slot.reset();
    shell.reset();
    keys.reset();
    clipboard_slot.reset();
    clipboard.reset();
    if (display) XCloseDisplay(display);
    DesktopShellTest::TearDown();
  }

  // The page calls a command; its outcome as the page saw it: {ok, value}.
  Json page_call(const std::string& name, const Json& args = Json::object()) {
    const std::string tag = "call " + std::to_string(++calls);
    (void)shell->emit("do", json::dump(Json{{"tag", tag}, {"name", name}, {"args", args}}));
    const Json* got = nullptr;
    EXPECT_TRUE(pump_until([&] { return (got = report(tag)) != nullptr; })) << name;
    return got ? *got : Json(nullptr);
  }
  const Json* report(const std::string& what) {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->first == what) return &it->second;
    return nullptr;
  }
  // The toplevel window with this title, or null.
  static GtkWindow* window_titled(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
      if (t && t == title) found = GTK_WINDOW(l->data);
    }
    g_list_free(toplevels);
    return found;
  }
  std::string xclip_text() {
    std::string out;
    auto rc = testing::run_command({"xclip", "-o", "-selection", "clipboard"}, {}, 10'000ms, &out);
    EXPECT_TRUE(rc.ok() && *rc == 0);
    return out;
  }
  // One key event at a person's pace.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(20ms);
  }
  // Taps left Shift until the hook and raw input have both seen a key.
  void wait_until_listening() {
    auto listening = [] {
      return hotkey::records().raw_tick.load() != 0 && hotkey::records().key_events.load() > 0;
    };
    for (int i = 0; i < 60 && !listening(); ++i) {
      key(kShiftL, true);
      key(kShiftL, false);
      if (!listening()) std::this_thread::sleep_for(i < 5 ? 50ms : 700ms);
    }
    ASSERT_TRUE(listening());
  }
  std::vector<hotkey::HotkeyEvent> press_and_release(const std::vector<unsigned>& chord) {
    key_events.take();
    for (unsigned k : chord) key(k, true);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) key(*it, false);
    std::this_thread::sleep_for(300ms);  // time for anything late to show
    return key_events.take();
  }

  std::unique_ptr<testing::PulseDaemon> pulse;
  platform::os::PulseAudioOut audio;
  platform::ScopedService<platform::AudioOut> audio_slot{audio};
  testing::MonitorRecording monitor;
  Display* display = nullptr;
  std::unique_ptr<platform::os::X11Clipboard> clipboard;
  std::unique_ptr<platform::ScopedService<platform::Clipboard>> clipboard_slot;
  std::unique_ptr<testing::X11KeyServices> keys;
  std::vector<std::pair<std::string, Json>> reports;
  KeyEvents key_events;
  int calls = 0;
};

TEST_F(PageCommandsDesktop, CommandsFromThePageReachTheDesktop) {
  const std::filesystem::path folder = *platform.folders.data / "Recordings";
  auto shared = std::make_shared<Shared>(Settings{}, nullptr, sound::spawn_sound_thread(),
                                         history::HistoryStore(folder));
  auto make_entry = [&](int64_t ms, const std::string& text, const std::vector<float>& audio) {
    auto rec = shared->history.start_recording(ms);
    EXPECT_TRUE(rec.has_value());
    rec->append_samples(audio);
    Entry e = rec->entry;
    shared->history.finish_recording(e, std::move(rec->wav));
    shared->history.set_result(e, text);
    return e.id;
  };
  const std::vector<float> recording = tone();
  const std::string latin = make_entry(1'000, "Meeting notes for Monday", recording);
  const std::string cyrillic = make_entry(2'000, "Привет, мир: заметки на понедельник", std::vector<float>(160));

  auto hooks = hotkey::start(hotkey::Hotkey::default_binding(), key_events.callback());
  shared->hotkey.set(hooks);

  make_shell();
  AppContext context = main::build_app_context(testing::command_page_assets());
  main::attach_page(*shell, context,
                    [&](const std::string&, const std::string& name, const std::string& args,
                        platform::InvokeReplyPtr reply) {
                      if (name == "test_report") {
                        Json a = json::parse_strict(args).value();
                        reports.emplace_back(a["what"].get<std::string>(), a["value"]);
                        reply->resolve("null");
                        return;
                      }
                      main::on_page_command(shared, name, args, reply);
                    });
  main::show_window(*shared, "main");
  ASSERT_TRUE(pump_until([&] { return report("listening") != nullptr; }));

  // The interface language: the window's title and the strings follow.
  ASSERT_TRUE(shell->set_title("main", "untitled").ok());
  GtkWindow* window = nullptr;
  ASSERT_TRUE(pump_until([&] { return (window = window_titled("untitled")) != nullptr; }));
  EXPECT_EQ(page_call("set_language", {{"lang", "ru"}}), (Json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(pump_until([&] { return report("status") && (*report("status"))["lang"] == "ru"; }));
  EXPECT_EQ(gtk_window_get_title(window), strings::t(UiLang::Ru, "title_main"));

  // A copied text is on the CLIPBOARD selection for other programs.
  for (const std::string& id : {latin, cyrillic}) {
    EXPECT_EQ(page_call("history_copy", {{"id", id}}), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(xclip_text(), shared->history.load_entry(id)->text.value());
  }
  EXPECT_EQ(page_call("history_copy", {{"id", "nothing-here"}}), (Json{{"ok", false}, {"value", "no text"}}));

  // A played recording is heard on the speaker once, whole and at the
  // device's rate: the audible samples and cycles of the 1.5 s tone.
  const size_t mark = monitor.frames();
  EXPECT_EQ(page_call("history_play", {{"id", latin}}), (Json{{"ok", true}, {"value", nullptr}}));
  const std::vector<float> want = sound::resample_linear(recording, 16'000, testing::kDeviceRate);
  std::vector<float> heard;
  // Whether or not all of it comes, the check below says what was heard.
  (void)pump_until([&] {
    heard = monitor.channels_from(mark).first;
    return testing::holds_sound_of(heard, want);
  }, std::chrono::seconds(20));
  testing::expect_audible_like(heard, want);

  // The dictation key, changed from the page on the running hooks.
  wait_until_listening();
  EXPECT_EQ(press_and_release({kRightAlt}),
            (std::vector<hotkey::HotkeyEvent>{hotkey::HotkeyEvent::Pressed, hotkey::HotkeyEvent::Released}));
  EXPECT_EQ(page_call("hotkey_set", {{"text", "Ctrl+Shift+KeyD"}}), (Json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(pump_until([&] { return report("status") && (*report("status"))["hotkey_text"] == "Ctrl+Shift+KeyD"; }));
  EXPECT_EQ(press_and_release({kControlL, kShiftL, kD}),
            (std::vector<hotkey::HotkeyEvent>{hotkey::HotkeyEvent::Pressed, hotkey::HotkeyEvent::Released}));
  EXPECT_TRUE(press_and_release({kRightAlt}).empty());
  EXPECT_EQ(page_call("hotkey_set", {{"text", "Hyper+KeyD"}}), (Json{{"ok", false}, {"value", "unknown key"}}));
  EXPECT_EQ(hotkey::binding(*hooks).to_text(), "Ctrl+Shift+KeyD");
}

}  // namespace
}  // namespace ravlen
