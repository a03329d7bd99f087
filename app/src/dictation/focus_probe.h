#pragma once
// The focus probe: is the control that has the keyboard focus a password
// field? The accessibility queries run on the worker thread "ravlen-uia",
// started on first use; a caller waits at most 1.5 s for its answer. Key
// presses of the dictation key ask the worker to warm up ahead of the real
// question.
#include <cstdint>
#include <mutex>
#include <string_view>

#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/platform/focus.h"

namespace ravlen::main {

enum class PasswordAnswer : uint8_t { No = 0, Yes = 1, Undecided = 2 };

std::string_view to_string(PasswordAnswer a);

// A message of the probe channel: Probe (answered on reply) or WarmUp.
struct FocusProbeRequest {
  enum class Kind { Probe, WarmUp };
  Kind kind = Kind::WarmUp;
  OneshotSender<PasswordAnswer> reply;  // Probe only
};

// A question put to the worker whose answer is taken when it has come; the
// caller goes on meanwhile. No answer within 1.5 s of the question, or a
// worker that is gone, gives Undecided.
class PendingPasswordAnswer {
 public:
  PendingPasswordAnswer(OneshotReceiver<PasswordAnswer> reply, Instant deadline)
      : reply_(std::move(reply)), deadline_(deadline) {}
  // An answer known at once.
  explicit PendingPasswordAnswer(PasswordAnswer answer) : answer_(answer) {}

  // The answer once it has come or the time is up; nothing before.
  std::optional<PasswordAnswer> poll();
  // Waits for the answer, at most until 1.5 s after the question.
  PasswordAnswer wait();

 private:
  PasswordAnswer settle(Received<PasswordAnswer> got);

  OneshotReceiver<PasswordAnswer> reply_;
  Instant deadline_{};
  std::optional<PasswordAnswer> answer_;
};

// One probe channel and its worker, created on first use.
class FocusProbe {
 public:
  FocusProbe() = default;
  FocusProbe(const FocusProbe&) = delete;
  FocusProbe& operator=(const FocusProbe&) = delete;

  // Starts the worker once; a worker that cannot start leaves every later
  // request unanswered (they then fail to send).
  void start();
  // Starts the worker and queues a warm-up; never waits.
  void warm_up();
  // Asks about the control focused now without waiting for the answer.
  PendingPasswordAnswer ask();
  // The answer for the control focused now.
  PasswordAnswer focused_field_is_password();

 private:
  std::once_flag once_;
  Sender<FocusProbeRequest> sender_;
};

// The process-wide probe.
FocusProbe& focus_probe();
void start_focus_probe();
PasswordAnswer focused_field_is_password();
PendingPasswordAnswer ask_focused_field_is_password();
// Sends WarmUp to the process-wide probe (the hotkey callback does this on
// every press of the dictation key).
void warm_up_focus_probe();

// The worker's body; ends when the channel closes.
void focus_probe_thread_main(Receiver<FocusProbeRequest> requests);

// One probe through an open accessibility session (none: unavailable),
// repeated while a browser's focus still rests on the page rather than the
// field, for at most 300 ms after t0.
PasswordAnswer probe_focused_element(platform::FocusSession* session, Instant t0);

// Toolkits whose focused element can lag behind the keyboard focus (web browsers).
bool is_browser_toolkit(std::string_view toolkit);

}  // namespace ravlen::main
