/*
 * Delivers text by way of the clipboard and simulated keys, on one worker thread that owns the key
 * injector and the memory of the last paste, so neither needs a lock. A caller queues a request
 * with a one-shot reply and blocks on it; the worker saves the clipboard, writes the text, sends
 * the keys, waits and restores. Two atomic flags tie this to the input hooks: one marks the
 * simulated keys, the other tells whether the user typed since. A sync request does no work of its
 * own and relies on the queue order alone.
 */
#include "dictation/paste.h"

#include <memory>
#include <mutex>

#include "ravlen/fatal.h"
#include "ravlen/log.h"
#include "ravlen/platform/key_inject.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"
#include "shell/timed_recv.h"

namespace ravlen::paste {
namespace {

constexpr Duration kBeforeKeys = std::chrono::milliseconds(40);
constexpr Duration kAfterKeys = std::chrono::milliseconds(80);
// The target reads the clipboard some time after the keys arrive, so restoring too early would
// paste the old content. With the two waits above, a paste that gets as far as the keys holds its
// caller for at least 640 ms.
constexpr Duration kBeforeRestore = std::chrono::milliseconds(520);
constexpr Duration kSpaceWindow = std::chrono::seconds(300);
// Five queued pastes take at least 5 * 640 ms = 3.2 s, so a sync behind them can give up before
// they are done.
constexpr Duration kSyncLimit = std::chrono::seconds(3);

PasteError clipboard_error(const Error& e) { return {kCodeClipboard, fmt::format("clipboard: {}", e.text())}; }
PasteError input_error(std::string_view text) { return {kCodeInput, fmt::format("input simulation: {}", text)}; }

// Characters that attach to the word before them: no space goes in front.
bool is_closing_punctuation(char32_t c) {
  switch (c) {
    case U'!': case U')': case U',': case U'.': case U':': case U';': case U'?': case U']': case U'}':
    case U'\u2026':
      return true;
    default:
      return false;
  }
}

char32_t first_char(std::string_view s) {
  size_t pos = 0;
  return utf8::next(s, pos);
}

// Needs a non-empty string, which the caller checks.
char32_t last_char(std::string_view s) {
  size_t start = s.size();
  // Step back over continuation bytes to the start of the last sequence.
  while (start > 0) {
    --start;
    // Continuation bytes have the top bits 10. For C3 A9, A9 & C0 is 80, so the loop goes on; C3 &
    // C0 is C0, so it stops there.
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t pos = start;
  return utf8::next(s, pos);
}

// The process-wide sender used by sync(), filled once.
struct GlobalSender {
  std::mutex mutex;
  std::optional<PasteSender> sender;
};
GlobalSender& global_sender() {
  static GlobalSender g;
  return g;
}

class Worker {
 public:
  // Without an injector the worker still runs: pastes put their text on the clipboard and then
  // report an input error.
  explicit Worker(CountError count_error) : count_error_(std::move(count_error)) {
    auto created = platform::key_injection().create();
    if (created) {
      injector_ = std::move(*created);
    } else {
      // This line goes out without the "ravlen: " prefix.
      logf("input simulation unavailable: {}", created.error().text());
    }
  }

  PasteOutcome paste_text(std::string_view text);

  void tap_dummy_key() {
    if (injector_) (void)injector_->click(platform::kVkDummy);
  }

 private:
  // Ctrl+V; the error text of the first key event that failed.
  std::optional<std::string> send_keys();

  std::unique_ptr<platform::KeyInjector> injector_;
  PasteTarget target_;
  CountError count_error_;
};

// Each format is read on its own, and one that cannot be read just stays unset. Empty file lists
// and empty HTML are dropped because the restore picks files and HTML ahead of text, and an empty
// one would hide the real content.
SavedClipboard save_clipboard(platform::Clipboard& cb) {
  SavedClipboard saved;
  if (auto files = cb.read_files(); files && !files->empty()) saved.files = std::move(*files);
  if (auto image = cb.read_image()) saved.image = std::move(*image);
  if (auto text = cb.read_text()) saved.text = std::move(*text);
  if (auto html = cb.read_html(); html && !html->empty()) saved.html = std::move(*html);
  return saved;
}

std::optional<std::string> Worker::send_keys() {
  if (!injector_) return std::string("unavailable");
  // Modifiers of the dictation key that are still down would turn the
  // paste into another shortcut.
  if (auto s = injector_->release_held_modifiers(); !s) return s.error().text();
  if (auto s = injector_->press(platform::kVkControl); !s) return s.error().text();
  Status click = injector_->click(platform::kVkV);
  // Control is released before the click's result is looked at, so a failed V does not leave it
  // held down.
  Status release = injector_->release(platform::kVkControl);
  if (!release) return release.error().text();
  if (!click) return click.error().text();
  return std::nullopt;
}

PasteOutcome Worker::paste_text(std::string_view text) {
  platform::Clipboard& cb = platform::clipboard();
  Clock& clk = clock();

  SavedClipboard saved = save_clipboard(cb);

  if (foreground_is_elevated(true)) {
    // Simulated keys would be dropped; the text stays on the clipboard for
    // the user to paste by hand.
    if (auto s = cb.write_text(text); !s) return clipboard_error(s.error());
    log("ravlen: not pasted: elevated window (UIPI), the text stays on the clipboard");
    return PasteError{kCodeElevated, "the window runs as administrator"};
  }

  const platform::WindowId window = platform::foreground().foreground_window();
  const bool typed = TYPED_SINCE_PASTE.load();
  // After "Hello." in the same window, "World" becomes " World", while ", then" stays as it is.
  const std::string pasted =
      wants_leading_space(text, window, typed, target_, clk.now()) ? fmt::format(" {}", text) : std::string(text);

  if (auto s = cb.write_text(pasted); !s) return clipboard_error(s.error());

  clk.sleep_for(kBeforeKeys);
  INJECTING.store(true);
  std::optional<std::string> key_error = send_keys();
  clk.sleep_for(kAfterKeys);
  INJECTING.store(false);

  // Failed keys leave the flag and the target as they were, so the next paste is still judged
  // against the last one that went through.
  if (!key_error) {
    TYPED_SINCE_PASTE.store(false);
    if (window != 0 && !pasted.empty()) {
      target_ = PasteTarget{true, window, clk.now(), utf8::is_white_space(last_char(pasted))};
    } else {
      // With no known window there is nothing to compare the next paste with, so it gets no
      // leading space.
      target_ = PasteTarget{};
    }
  }

  clk.sleep_for(kBeforeRestore);

  // This return comes before the restore, so after a key failure the new text stays on the
  // clipboard.
  if (key_error) return input_error(*key_error);
  if (saved.empty()) return {};

  auto now_text = cb.read_text();
  // The comparison uses the text with its leading space, exactly as written above; other content
  // means that someone has copied since.
  if (!now_text || *now_text != pasted) return {};  // changed meanwhile: leave it

  if (auto s = restore_clipboard(saved); !s) {
    // The text was pasted; only the user's old content is lost.
    logf("ravlen: clipboard restore failed: {}", clipboard_error(s.error()).msg);
    // The callback is optional, and calling an empty std::function would throw.
    if (count_error_) count_error_(kCodeClipboard);
    return {};
  }
  logf("ravlen: clipboard restored ({})", saved.kinds());
  return {};
}

}  // namespace

std::string PasteError::debug_string() const {
  return fmt::format("PasteError {{ code: \"{}\", msg: \"{}\" }}", code, msg);
}

std::string SavedClipboard::kinds() const {
  std::string out;
  auto add = [&](bool present, std::string_view name) {
    if (!present) return;
    if (!out.empty()) out += '+';
    out += name;
  };
  add(text.has_value(), "text");
  add(html.has_value(), "html");
  add(image.has_value(), "image");
  add(files.has_value(), "files");
  return out;
}

bool wants_leading_space(std::string_view text, platform::WindowId window, bool typed_since_paste,
                         const PasteTarget& last, Instant now) {
  if (text.empty() || window == 0) return false;
  if (typed_since_paste) return false;
  if (!last.valid || last.window != window || !last.time) return false;
  // A clock reading before the last paste counts as no time passed. A gap of exactly 300 s still
  // gets the space.
  Duration since = now > *last.time ? now - *last.time : Duration::zero();
  if (since > kSpaceWindow) return false;
  if (last.ended_with_whitespace) return false;
  char32_t first = first_char(text);
  return !utf8::is_white_space(first) && !is_closing_punctuation(first);
}

// Only the first kind present is tried; if writing it fails, the error is returned without falling
// back to another. With nothing saved the clipboard is left untouched.
Status restore_clipboard(const SavedClipboard& saved) {
  platform::Clipboard& cb = platform::clipboard();
  if (saved.files) return cb.write_files(*saved.files);
  if (saved.image) return cb.write_image(*saved.image);
  if (saved.html) {
    std::optional<std::string_view> alt;
    if (saved.text) alt = *saved.text;
    return cb.write_html(*saved.html, alt);
  }
  if (saved.text) return cb.write_text(*saved.text);
  return {};
}

bool foreground_is_elevated(bool log_it) {
  platform::Foreground& fg = platform::foreground();
  platform::WindowId window = fg.foreground_window();
  if (window == 0) return false;
  uint32_t pid = fg.window_process(window);
  if (pid == 0) return false;
  uint32_t own = fg.own_process();
  platform::IntegrityLevel ours = fg.integrity_level(own);
  platform::IntegrityLevel theirs = fg.integrity_level(pid);

  bool blocked = false;
  if (pid != own) {
    // Our own level, if unknown, is taken as medium. Only a strictly higher target blocks: medium
    // against high does, high against high does not.
    uint32_t o = ours.level.value_or(platform::kMediumIntegrity);
    if (theirs.level) {
      blocked = o < *theirs.level;
    } else {
      // Being denied access to the level is itself taken as a sign of higher rights, unless we
      // already run at high. Other read failures do not block.
      blocked = theirs.access_denied && o < platform::kHighIntegrity;
    }
  }
  if (log_it) {
    std::string theirs_text =
        theirs.level ? fmt::format("Ok({})", *theirs.level) : fmt::format("Err({})", theirs.access_denied);
    std::string ours_text = ours.level ? fmt::format("Some({})", *ours.level) : std::string("None");
    logf("ravlen: paste target pid {} integrity {}, ours {}, blocked={}", pid, theirs_text, ours_text, blocked);
  }
  return blocked;
}

void paste_thread_main(Receiver<PasteRequest> requests, CountError count_error) {
  Worker worker(std::move(count_error));
  while (auto request = requests.recv()) {
    if (auto* job = std::get_if<PasteJob>(&*request)) {
      PasteOutcome outcome = worker.paste_text(job->text);
      (void)job->reply.send(std::move(outcome));
    } else if (auto* sync_job = std::get_if<SyncJob>(&*request)) {
      (void)sync_job->reply.send(Unit{});
    } else {
      worker.tap_dummy_key();
    }
  }
}

PasteSender spawn_paste_thread(CountError count_error) {
  auto [tx, rx] = channel<PasteRequest>();
  // The shared pointer lets the lambda be copied; the receiver is moved out when the thread runs,
  // so the body works only once.
  auto shared_rx = std::make_shared<Receiver<PasteRequest>>(std::move(rx));
  auto thread = spawn_named("ravlen-paste", [shared_rx, count_error = std::move(count_error)]() mutable {
    paste_thread_main(std::move(*shared_rx), std::move(count_error));
  });
  if (!thread) fatal("spawn paste thread");
  thread->detach();
  // A structured binding is not moved implicitly on return.
  return std::move(tx);
}

void register_global_sender(const PasteSender& sender) {
  GlobalSender& g = global_sender();
  std::lock_guard l(g.mutex);
  if (!g.sender) g.sender = sender;
}

// Must not be called on the worker thread, which would then wait for itself.
PasteOutcome paste(const PasteSender& sender, std::string_view text) {
  auto [reply_tx, reply_rx] = oneshot<PasteOutcome>();
  if (!sender.send(PasteJob{std::string(text), std::move(reply_tx)})) return input_error("paste thread gone");
  auto outcome = reply_rx.recv();
  if (!outcome) return input_error("paste thread gone");
  return std::move(*outcome);
}

// The reply comes only after the earlier requests are served. A timeout is not reported to the
// caller.
void sync_through(const PasteSender& sender) {
  auto [reply_tx, reply_rx] = oneshot<Unit>();
  if (!sender.send(SyncJob{std::move(reply_tx)})) return;
  (void)recv_within(reply_rx, kSyncLimit);
}

void sync() {
  std::optional<PasteSender> sender;
  {
    GlobalSender& g = global_sender();
    std::lock_guard l(g.mutex);
    // Copied so that the lock is not held during the wait.
    sender = g.sender;
  }
  if (sender) sync_through(*sender);
}

}  // namespace ravlen::paste
