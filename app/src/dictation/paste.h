#pragma once
// Text delivery: the paste worker (thread "ravlen-paste") puts the text on the
// clipboard, simulates Ctrl+V into the focused window and then puts the user's
// previous clipboard content back. Requests arrive on one channel and are
// served one at a time, so two deliveries never interleave.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/paste_flags.h"
#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/platform/clipboard.h"
#include "ravlen/platform/foreground.h"

namespace ravlen::paste {

inline constexpr std::string_view kCodeClipboard = "paste:clipboard";
inline constexpr std::string_view kCodeElevated = "paste:elevated";
inline constexpr std::string_view kCodeInput = "paste:input";

// A failed paste: the counted diagnostic key and the message text.
struct PasteError {
  std::string_view code;
  std::string msg;
  // PasteError { code: "paste:input", msg: "input simulation: unavailable" }
  std::string debug_string() const;
  bool operator==(const PasteError&) const = default;
};

class [[nodiscard]] PasteOutcome {
 public:
  PasteOutcome() = default;  // success
  PasteOutcome(PasteError e) : error_(std::move(e)) {}  // NOLINT
  bool ok() const { return !error_; }
  const PasteError& error() const { return *error_; }

 private:
  std::optional<PasteError> error_;
};

// The last paste whose keys succeeded; decides the leading space of the next.
struct PasteTarget {
  bool valid = false;
  platform::WindowId window = 0;
  std::optional<Instant> time;
  bool ended_with_whitespace = false;
};

// The clipboard content saved at the start of one paste.
struct SavedClipboard {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<platform::ClipboardImage> image;
  std::optional<std::vector<std::string>> files;
  bool empty() const { return !text && !html && !image && !files; }
  // The saved kinds in the order text, html, image, files joined with "+".
  std::string kinds() const;
};

struct Unit {};

struct PasteJob {
  std::string text;
  OneshotSender<PasteOutcome> reply;
};
struct SyncJob {
  OneshotSender<Unit> reply;
};
struct TapDummyKey {};

using PasteRequest = std::variant<PasteJob, SyncJob, TapDummyKey>;
using PasteSender = Sender<PasteRequest>;

// Counts a diagnostic key ("paste:clipboard") for a failure that does not
// fail the paste itself.
using CountError = std::function<void(std::string_view code)>;

// Starts "ravlen-paste" and returns the sender of its channel; a thread that
// cannot start is the fatal error "spawn paste thread".
PasteSender spawn_paste_thread(CountError count_error = {});
void paste_thread_main(Receiver<PasteRequest> requests, CountError count_error);

// Keeps a copy of the sender for sync(); only the first call counts.
void register_global_sender(const PasteSender& sender);

// Sends the text to the worker and waits, without a limit, for the outcome.
PasteOutcome paste(const PasteSender& sender, std::string_view text);

// Waits (at most 3 s) until the worker has finished every earlier request;
// returns at once when no sender was registered.
void sync();
// sync() through the given sender.
void sync_through(const PasteSender& sender);

// Whether the foreground window belongs to another process that runs with
// more rights than ours; with `log` the finding is logged.
bool foreground_is_elevated(bool log);

// Whether the text goes to the clipboard with a separating space in front.
bool wants_leading_space(std::string_view text, platform::WindowId window, bool typed_since_paste,
                         const PasteTarget& last, Instant now);

// Writes back one representation of the saved content (files, else image,
// else HTML with its text, else text).
Status restore_clipboard(const SavedClipboard& saved);

}  // namespace ravlen::paste
