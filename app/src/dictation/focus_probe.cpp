/*
 * Answers whether the focused control is a password field by passing requests over a channel to
 * one detached worker that owns the accessibility session. Asking queues a request with a one-shot
 * reply and hands back a pending answer, which the caller polls or waits on. The worker probes,
 * looking again for a while in browsers, and sends the result back. Both request paths go through
 * the start step first, because the sender is only set there.
 */
#include "dictation/focus_probe.h"

#include <memory>

#include "ravlen/thread.h"
#include "shell/clock_wait.h"

namespace ravlen::main {
namespace {

constexpr Duration kCallerWait = std::chrono::milliseconds(1500);
constexpr Duration kBrowserRetryFor = std::chrono::milliseconds(300);
constexpr Duration kBrowserRetryPause = std::chrono::milliseconds(50);

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view to_string(PasswordAnswer a) {
  switch (a) {
    case PasswordAnswer::No:
      return "No";
    case PasswordAnswer::Yes:
      return "Yes";
    case PasswordAnswer::Undecided:
      return "Undecided";
  }
  return "Undecided";
}

bool is_browser_toolkit(std::string_view toolkit) {
  std::string t = ascii_lower(toolkit);
  return t == "gecko" || t == "chromium";
}

// The worker takes t0 when it picks the request up, so time spent in the queue uses up the
// caller's 1.5 s but not the 300 ms of retries.
PasswordAnswer probe_focused_element(platform::FocusSession* session, Instant t0) {
  Clock& clk = clock();
  for (;;) {
    if (!session) return PasswordAnswer::Undecided;
    auto element = session->focused_element();
    if (!element) return PasswordAnswer::Undecided;
    const bool not_edit = !element->edit;
    if (element->password) return PasswordAnswer::Yes;
    if (element->toolkit.empty()) return PasswordAnswer::No;
    if (!is_browser_toolkit(element->toolkit)) return PasswordAnswer::No;
    // A web page's focused element can still be the document right after the
    // keyboard focus moved into a field: look again shortly.
    if (not_edit && clk.now() - t0 < kBrowserRetryFor) {
      // If queries took no time, looks would fall at 0, 50, ... 250 ms, and the one at 300 ms
      // would return No.
      clk.sleep_for(kBrowserRetryPause);
      continue;
    }
    return PasswordAnswer::No;
  }
}

void focus_probe_thread_main(Receiver<FocusProbeRequest> requests) {
  std::unique_ptr<platform::FocusSession> session;
  // Connecting is tried once: after a failure every probe answers Undecided and warm-ups are
  // skipped.
  if (auto connected = platform::focus().connect()) session = std::move(*connected);
  for (;;) {
    std::optional<FocusProbeRequest> request = requests.recv();
    if (!request) break;
    if (request->kind == FocusProbeRequest::Kind::Probe) {
      const Instant t0 = clock().now();
      (void)request->reply.send(probe_focused_element(session.get(), t0));
    } else if (session) {
      session->warm_up();
    }
  }
}

void FocusProbe::start() {
  // Concurrent first callers block here until sender_ is set, so it can be used without a lock
  // once start() returns.
  std::call_once(once_, [this] {
    auto [tx, rx] = channel<FocusProbeRequest>();
    sender_ = std::move(tx);
    auto shared_rx = std::make_shared<Receiver<FocusProbeRequest>>(std::move(rx));
    auto thread = spawn_named("ravlen-uia", [shared_rx] { focus_probe_thread_main(std::move(*shared_rx)); });
    // A worker that cannot start drops the receiver with the function: later
    // requests then fail to send and answer Undecided.
    if (thread) thread->detach();
  });
}

void FocusProbe::warm_up() {
  start();
  (void)sender_.send(FocusProbeRequest{FocusProbeRequest::Kind::WarmUp, {}});
}

PendingPasswordAnswer FocusProbe::ask() {
  start();
  auto [reply_tx, reply_rx] = oneshot<PasswordAnswer>();
  if (!sender_.send(FocusProbeRequest{FocusProbeRequest::Kind::Probe, std::move(reply_tx)}))
    return PendingPasswordAnswer(PasswordAnswer::Undecided);
  // The deadline counts from the question: a wait() begun 1000 ms later blocks for at most another
  // 500 ms.
  return PendingPasswordAnswer(std::move(reply_rx), clock().now() + kCallerWait);
}

PasswordAnswer FocusProbe::focused_field_is_password() { return ask().wait(); }

PasswordAnswer PendingPasswordAnswer::settle(Received<PasswordAnswer> got) {
  // X11 has no quick test of the focused window itself (a classic password
  // edit control): without the accessibility answer nothing is known.
  answer_ = got.ok() ? *got.value : PasswordAnswer::Undecided;
  // The stored answer is final; later calls return it without touching the closed receiver.
  reply_.close();
  return *answer_;
}

std::optional<PasswordAnswer> PendingPasswordAnswer::poll() {
  if (answer_) return answer_;
  Received<PasswordAnswer> got = reply_.try_recv();
  // Only an empty channel before the deadline means "not yet"; a dropped sender settles as
  // Undecided at once.
  if (got.status == RecvStatus::Timeout && clock().now() < deadline_) return std::nullopt;
  return settle(std::move(got));
}

PasswordAnswer PendingPasswordAnswer::wait() {
  if (answer_) return *answer_;
  return settle(recv_by(reply_, deadline_));
}

FocusProbe& focus_probe() {
  static FocusProbe probe;
  return probe;
}

void start_focus_probe() { focus_probe().start(); }
PasswordAnswer focused_field_is_password() { return focus_probe().focused_field_is_password(); }
PendingPasswordAnswer ask_focused_field_is_password() { return focus_probe().ask(); }
void warm_up_focus_probe() { focus_probe().warm_up(); }

}  // namespace ravlen::main
