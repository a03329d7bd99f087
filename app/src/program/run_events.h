#pragma once
// How the outside world reaches the running program after start-up: the end
// of the event loop and exit requests, a second start of the program, and
// the hotkey module's notices; also the body of `ravlen-dictation`.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/recorder.h"
#include "dictation/dictation_loop.h"
#include "dictation/hotkey/state.h"
#include "dictation/paste.h"
#include "ravlen/channel.h"
#include "ravlen/error.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The event loop is about to end (Exit), or something asks it to end
// (ExitRequested: with a code when the program itself asked, none when the
// last window was closed).
struct RunEvent {
  enum class Kind : uint8_t { ExitRequested, Exit };
  Kind kind = Kind::Exit;
  std::optional<int> code;
};

// False refuses an exit request: closing the window leaves the program in the
// tray. At the final exit the error counters are saved and the history
// entries that could not be written are tried once more, then the paste
// worker is given at most 3 s to finish.
bool on_run_event(Shared& shared, const RunEvent& event);

// The window was closed with its page (main thread). A key capture the page
// started ends here, since the page's own cancel may never arrive.
void on_window_closed(Shared& shared, const std::string& label);

// Another start of the program handed over to this one: the window "main" is
// shown 150 ms later from a thread of its own. The arguments and the folder
// are not looked at.
void on_second_launch(const std::shared_ptr<Shared>& shared, const std::vector<std::string>& args,
                      const std::string& folder);
void delayed_show_thread_main(std::shared_ptr<Shared> shared);

// The hotkey module's callback (on its threads). A press of the dictation
// key warms up the focus probe and, while the previous dictation is still
// being recognised, logs and plays the error cue; every key event goes on to
// the dictation thread. A capture is sent to the page as "hotkey-captured";
// a status change that failed shows the window; both publish.
void on_hotkey_event(const std::shared_ptr<Shared>& shared, const Sender<DictationEvent>& events,
                     const hotkey::HotkeyNotice& notice);

// The payload of "hotkey-captured" for a capture, in the current language.
hotkey::CapturedHotkey hotkey_capture_payload(Shared& shared, const hotkey::CaptureResult& result);

// Body of `ravlen-dictation`.
void dictation_thread_main(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared,
                           recorder::Recorder recorder, paste::PasteSender paste);

}  // namespace ravlen::main
