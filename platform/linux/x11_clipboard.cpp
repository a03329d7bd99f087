/*
 * Reads and writes the X11 CLIPBOARD selection over two separate X connections. Writing hands a
 * list of offers to an Owner, whose thread takes the selection and answers other programs'
 * requests until one of them takes it over. Reading goes through first_of(), which asks a Reader
 * for the owner's targets and converts the best match, or copies the offers directly when the
 * owner is our own window. Locks nest in one order: read_mutex_, then owner_mutex_, then the
 * Owner's mutex_. A broken Owner or Reader is replaced on the next use.
 */
#include "x11_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <deque>
#include <list>
#include <thread>

#include "ravlen/channel.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"
#include "xcb_util.h"

namespace ravlen::platform::os {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a read waits for the owner's answer.
constexpr milliseconds kReadStep{500};
// An incremental transfer that the requestor stops taking is dropped. A
// reader gives an owner that has begun a transfer as long for each chunk: the
// owner is alive, and a busy owner or X server may take longer than the first
// answer's wait to hand over the next chunk.
constexpr milliseconds kTransferIdle{5000};
// 256 MiB, the most that a read accepts, whether it comes in one piece or in chunks.
constexpr size_t kMaxContent = size_t{256} << 20;
// 256 KiB, the upper bound of one property write; the server's request limit may lower it further.
constexpr size_t kChunk = size_t{256} << 10;

const char* const kClipboard = "CLIPBOARD";

}  // namespace

// ---- text and URI helpers -------------------------------------------------

std::string latin1_to_utf8(std::string_view s) {
  // A Latin-1 byte equals its code point, so this cannot fail: 0xE9 becomes U+00E9, two bytes in
  // UTF-8.
  std::string out;
  for (unsigned char c : s) utf8::append(out, c);
  return out;
}

// The reverse of latin1_to_utf8(); one character above U+00FF makes the whole conversion give
// none, so that text is never silently altered.
std::optional<std::string> utf8_to_latin1(std::string_view s) {
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = utf8::next(s, pos);
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Reads little-endian units whether or not a byte-order mark leads, and skips the mark. Surrogates
// without a partner become U+FFFD, and an odd last byte is dropped.
std::string utf16le_to_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xFF && static_cast<unsigned char>(s[1]) == 0xFE) i = 2;
  auto unit = [&](size_t at) {
    return static_cast<char16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
  };
  while (i + 1 < s.size()) {
    char32_t c = unit(i);
    i += 2;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
      char32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        // The unit after the lone high surrogate is not consumed; the next pass decodes it on its
        // own.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8::append(out, c);
  }
  return out;
}

std::string file_uri(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> path_from_uri(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;  // another machine's file
  std::string_view encoded = rest.substr(slash);
  std::string out;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Both hex digits must be there: in "/%4" the escape is cut short, and the branch below
    // rejects the URI.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      int hi = hexval(encoded[i + 1]), lo = hexval(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (encoded[i] == '%') {
      return std::nullopt;
    } else {
      out.push_back(encoded[i]);
    }
  }
  // A "%00" would end the path early in C calls, which would then name a different file.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

// Accepts lines ending in LF or CRLF, and NULs at a line's end. Lines starting with '#' are
// comments in this format; lines that are not local file URIs are left out without failing the
// rest.
std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') {
      if (auto p = path_from_uri(line)) paths.push_back(std::move(*p));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paths;
}

// One text under the several target names that programs ask for. TEXT lets the owner choose the
// encoding, so its reply is typed UTF8_STRING.
std::vector<ClipboardOffer> text_offers(std::string_view text) {
  std::vector<ClipboardOffer> offers = {
      {"UTF8_STRING", "UTF8_STRING", std::string(text)},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", std::string(text)},
      {"TEXT", "UTF8_STRING", std::string(text)},
  };
  // Old programs ask for Latin-1; offer it only when nothing would be lost.
  if (auto latin1 = utf8_to_latin1(text)) offers.push_back({"STRING", "STRING", std::move(*latin1)});
  return offers;
}

// ---- the owner --------------------------------------------------------------

class X11Clipboard::Owner {
 public:
  // Opens the connection and the pipe before the thread starts, because run() uses both at once.
  // The thread holds a plain pointer to the Owner, which stays valid because the destructor joins
  // it.
  static Result<std::unique_ptr<Owner>> start() {
    auto conn = XcbConnection::open();
    if (!conn) return conn.error();
    std::unique_ptr<Owner> owner(new Owner(std::move(*conn)));
    if (::pipe2(owner->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return Error("cannot create a pipe");
    auto thread = spawn_named("ravlen-clipboard", [o = owner.get()] { o->run(); });
    if (!thread) return thread.error();
    owner->thread_ = std::move(*thread);
    return owner;
  }

  // quit_ is set before the poke so that the woken loop sees it, and the pipe is closed after the
  // join so that the thread never polls a closed descriptor.
  ~Owner() {
    quit_ = true;
    poke();
    if (thread_.joinable()) thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  xcb_window_t window() const { return conn_->window(); }
  bool broken() const { return conn_->broken(); }

  // Makes our window the owner of the clipboard with these offers.
  Status own(std::vector<ClipboardOffer> offers) {
    // The work is done on the owner thread, which sends back the result of become_owner() through
    // this one-shot channel.
    auto [tx, rx] = oneshot<Status>();
    {
      std::lock_guard l(mutex_);
      pending_.push_back(Pending{std::move(offers), std::move(tx)});
    }
    // Poked after the push: once the thread sees the byte, the job is already in the queue.
    poke();
    // Longer than the half second that server_time() may spend waiting, so its own error can
    // normally arrive first.
    auto got = rx.recv_timeout(std::chrono::seconds(2));
    if (!got.ok()) return Error("the clipboard owner does not answer");
    return std::move(*got.value);
  }

  // The content we serve now (empty once another program took the clipboard).
  std::vector<ClipboardOffer> offers() {
    // Returns a copy, since the owner thread may replace or clear the list as soon as the lock is
    // released.
    std::lock_guard l(mutex_);
    return offers_;
  }

 private:
  struct Pending {
    std::vector<ClipboardOffer> offers;
    OneshotSender<Status> reply;
  };
  // One large reply in progress, found again by its requestor and property. It holds its own data,
  // so new offers or the loss of the clipboard do not disturb it.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    SteadyClock::time_point active;
  };

  explicit Owner(std::unique_ptr<XcbConnection> conn) : conn_(std::move(conn)) {
    xcb_connection_t* c = conn_->get();
    clipboard_ = conn_->atom(kClipboard);
    targets_ = conn_->atom("TARGETS");
    timestamp_ = conn_->atom("TIMESTAMP");
    incr_ = conn_->atom("INCR");
    stamp_property_ = conn_->atom("RAVLEN_TIMESTAMP");
    uint32_t max_request = xcb_get_maximum_request_length(c);  // in 4-byte units
    // A request must also hold its header, hence the 1024 bytes kept back. A limit of 65535 units
    // gives 262140 - 1024 = 261116 bytes, a little under kChunk.
    chunk_ = std::min<size_t>(kChunk, size_t{max_request} * 4 - 1024);
  }

  // The pipe is non-blocking, and a failed write can be ignored when it is full: unread bytes
  // already wake the thread.
  void poke() {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }

  // Sleeps on the X socket and the pipe together. The one-second limit on the sleep lets stalled
  // transfers expire even when nothing happens.
  void run() {
    xcb_connection_t* c = conn_->get();
    while (!quit_) {
      // Queued events are handled before sleeping: xcb may have read them from the socket while
      // waiting for a reply, and then poll() would not report them.
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      while (XcbEvent e = XcbEvent(xcb_poll_for_event(c))) handle(e.get());
      xcb_flush(c);
      ::poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        // The pipe is emptied before the jobs are taken. A job pushed in between leaves a byte for
        // the next pass, and several pokes may collapse into one.
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
        take_pending();
      }
      expire_transfers();
      if (conn_->broken()) {
        // From here on the thread answers jobs with an error, so callers need not wait for their
        // timeout, until the destructor sets quit_.
        fail_pending("lost the X connection");
        // Nothing more can be served; wait for the end.
        while (!quit_) {
          pollfd w{wake_[0], POLLIN, 0};
          ::poll(&w, 1, 1000);
          char buf[64];
          while (::read(wake_[0], buf, sizeof buf) > 0) {
          }
          fail_pending("lost the X connection");
        }
      }
    }
  }

  void fail_pending(const char* why) {
    std::deque<Pending> jobs;
    {
      // Swapped out under the lock and answered outside it, so callers can queue new jobs
      // meanwhile.
      std::lock_guard l(mutex_);
      jobs.swap(pending_);
    }
    for (auto& j : jobs) (void)j.reply.send(Error(why));
  }

  void take_pending() {
    std::deque<Pending> jobs;
    {
      std::lock_guard l(mutex_);
      jobs.swap(pending_);
    }
    // Jobs run in the order they were queued, so the last write is the one left on the clipboard.
    for (auto& job : jobs) (void)job.reply.send(become_owner(std::move(job.offers)));
  }

  // A server time stamp for the ownership: append nothing to a property of
  // our window and read the time of the change.
  std::optional<xcb_timestamp_t> server_time() {
    xcb_connection_t* c = conn_->get();
    // Appending zero bytes changes nothing but still raises a PropertyNotify, which carries the
    // server's time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window(), stamp_property_, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
    auto deadline = SteadyClock::now() + kReadStep;
    while (XcbEvent e = conn_->wait_event(deadline)) {
      if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e.get());
        if (p->window == window() && p->atom == stamp_property_) return p->time;
      }
      // Other events are handled here instead of being dropped; a requestor waiting for its answer
      // would otherwise never get one.
      handle(e.get());
    }
    return std::nullopt;
  }

  // Runs on the owner thread. Gets a time stamp, stores the offers, claims the selection and then
  // checks that the claim held.
  Status become_owner(std::vector<ClipboardOffer> offers) {
    xcb_connection_t* c = conn_->get();
    auto time = server_time();
    if (!time) return Error("the X server does not answer");
    // Resolve the atoms before we can be asked.
    for (const auto& o : offers) {
      conn_->atom(o.target);
      conn_->atom(o.type);
    }
    {
      std::lock_guard l(mutex_);
      // Stored before the claim, so that the content is in place by the time our window becomes
      // the owner.
      offers_ = std::move(offers);
    }
    own_time_ = *time;
    xcb_set_selection_owner(c, window(), clipboard_, *time);
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
    // The server ignores a claim older than the current owner's without reporting an error, so the
    // owner is read back. On failure the offers are cleared, and serve() refuses requests.
    if (!reply || reply->owner != window()) {
      std::lock_guard l(mutex_);
      offers_.clear();
      return Error("another program kept the clipboard");
    }
    return {};
  }

  // Ends a request by telling the requestor which property holds the answer; XCB_NONE means
  // refusal. With an empty event mask the event goes to the client that created the window.
  void notify(const xcb_selection_request_event_t* r, xcb_atom_t property) {
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r->time;
    n.requestor = r->requestor;
    n.selection = r->selection;
    n.target = r->target;
    n.property = property;
    xcb_send_event(conn_->get(), 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  }

  void handle(xcb_generic_event_t* e) {
    // The top bit marks an event sent by another client rather than the server; it is masked off
    // so that both kinds match.
    switch (e->response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        serve(reinterpret_cast<xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(e);
        if (clear->selection == clipboard_) {
          // Another program took the clipboard. Transfers already under way keep their data and go
          // on.
          std::lock_guard l(mutex_);
          offers_.clear();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY:
        continue_transfer(reinterpret_cast<xcb_property_notify_event_t*>(e));
        break;
      default:
        break;  // errors for vanished requestors and everything else
    }
  }

  // Answers one request. Each path ends in exactly one notify(), because the requestor waits for
  // it; the property is written first, since the requestor reads it as soon as it is notified.
  void serve(const xcb_selection_request_event_t* r) {
    xcb_connection_t* c = conn_->get();
    // Clients of the old protocol name no property: use the target's name.
    xcb_atom_t property = r->property == XCB_NONE ? r->target : r->property;
    // Works on a copy, so the lock is not held during the X calls and the chosen data can be moved
    // into a transfer.
    std::vector<ClipboardOffer> offers = this->offers();
    if (r->selection != clipboard_ || r->owner != window() || offers.empty()) {
      notify(r, XCB_NONE);
      return;
    }
    if (r->target == targets_) {
      // These two are answered by the code here and are not among the offers, so they are added to
      // the list by hand.
      std::vector<xcb_atom_t> atoms = {targets_, timestamp_};
      for (const auto& o : offers) atoms.push_back(conn_->atom(o.target));
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(atoms.size()), atoms.data());
      notify(r, property);
      return;
    }
    if (r->target == timestamp_) {
      uint32_t t = own_time_;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_INTEGER, 32, 1, &t);
      notify(r, property);
      return;
    }
    auto it = std::find_if(offers.begin(), offers.end(),
                           [&](const ClipboardOffer& o) { return conn_->atom(o.target) == r->target; });
    // A target that was not offered is refused, and the requestor is free to ask for another.
    if (it == offers.end()) {
      notify(r, XCB_NONE);
      return;
    }
    xcb_atom_t type = conn_->atom(it->type);
    if (it->data.size() <= chunk_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, type, 8,
                          static_cast<uint32_t>(it->data.size()), it->data.data());
      notify(r, property);
      return;
    }
    // Too large for one request: hand it over in chunks, each after the
    // requestor deleted the previous one.
    uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Deletions on the requestor's window reach us only after this. It comes before the INCR
    // marker, because the requestor may delete that at once. Event masks are kept per client, so
    // the requestor's own mask is unchanged.
    xcb_change_window_attributes(c, r->requestor, XCB_CW_EVENT_MASK, &events);
    // The marker's value is a hint of the size for the requestor, limited to what 32 bits can
    // hold.
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(it->data.size(), UINT32_MAX));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, property, incr_, 32, 1, &size);
    notify(r, property);
    // Starts at offset 0: the marker carries no content, and its deletion calls for the first
    // chunk.
    transfers_.push_back(Transfer{r->requestor, property, type,
                                  std::make_shared<const std::string>(std::move(it->data)), 0,
                                  SteadyClock::now()});
  }

  // Sends the next chunk after the requestor deletes the last one. With 600000 bytes and chunks of
  // 262144, the offset goes to 262144, 524288 and 600000; the fourth deletion gets an empty chunk.
  void continue_transfer(const xcb_property_notify_event_t* p) {
    // Our own writes to the property raise this event too, with the new-value state, and must not
    // trigger a chunk.
    if (p->state != XCB_PROPERTY_DELETE) return;
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != p->window || it->property != p->atom) continue;
      size_t n = std::min(chunk_, it->data->size() - it->offset);
      xcb_change_property(conn_->get(), XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                          static_cast<uint32_t>(n), it->data->data() + it->offset);
      it->offset += n;
      it->active = SteadyClock::now();
      if (n == 0) transfers_.erase(it);  // the empty chunk ends the transfer
      return;
    }
  }

  // The idle time counts from the last chunk sent, so a slow but steady requestor may take as long
  // as it needs.
  void expire_transfers() {
    auto now = SteadyClock::now();
    transfers_.remove_if([&](const Transfer& t) { return now - t.active > kTransferIdle; });
  }

  std::unique_ptr<XcbConnection> conn_;
  xcb_atom_t clipboard_, targets_, timestamp_, incr_, stamp_property_;
  size_t chunk_;
  // Read end, then write end.
  int wake_[2] = {-1, -1};
  std::atomic<bool> quit_{false};
  std::thread thread_;

  // Guards pending_ and offers_, which callers' threads and the owner thread share.
  std::mutex mutex_;
  std::deque<Pending> pending_;
  std::vector<ClipboardOffer> offers_;

  // Owner thread only.
  xcb_timestamp_t own_time_ = 0;
  std::list<Transfer> transfers_;
};

// ---- the reader -------------------------------------------------------------

class X11Clipboard::Reader {
 public:
  static Result<std::unique_ptr<Reader>> open() {
    auto conn = XcbConnection::open();
    if (!conn) return conn.error();
    std::unique_ptr<Reader> r(new Reader(std::move(*conn)));
    return r;
  }

  // Once true, this Reader must not be used again; source() replaces it with one on a new
  // connection.
  bool broken() const { return broken_ || conn_->broken(); }

  // Gives XCB_NONE both when nobody owns the clipboard and when the server sends no reply.
  xcb_window_t selection_owner() {
    xcb_connection_t* c = conn_->get();
    XcbPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
    return reply ? reply->owner : XCB_NONE;
  }

  // Asks the owner for one target and waits for the data. A refusal leaves the Reader usable, so
  // first_of() can try the next target; a timeout or oversized transfer marks it broken.
  Result<XcbConnection::Property> convert(const std::string& target) {
    xcb_connection_t* c = conn_->get();
    xcb_window_t win = conn_->window();
    xcb_atom_t target_atom = conn_->atom(target);
    // Removes what an earlier conversion may have left, so that old content is not read as the
    // answer.
    xcb_delete_property(c, win, property_);
    xcb_convert_selection(c, win, clipboard_, target_atom, property_, XCB_CURRENT_TIME);
    xcb_flush(c);

    // One fixed deadline for the whole wait: unrelated events skipped below do not extend it.
    auto deadline = SteadyClock::now() + kReadStep;
    for (;;) {
      XcbEvent e = conn_->wait_event(deadline);
      if (!e) return timed_out();
      if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
      auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e.get());
      // Checks that the answer is for this very request, target included.
      if (n->requestor != win || n->selection != clipboard_ || n->target != target_atom) continue;
      if (n->property == XCB_NONE) return errorf("the clipboard offers no {}", target);
      break;
    }
    auto value = conn_->get_property(win, property_, true, kMaxContent);
    if (!value) return value.error();
    // Content that fits in one property is complete here; the INCR type marks a transfer in
    // chunks.
    if (value->type != incr_) return value;

    // Incremental transfer: each deletion asks for the next chunk; an empty
    // chunk ends it.
    XcbConnection::Property whole;
    for (;;) {
      // Set anew for each chunk, so a long transfer may take longer than kTransferIdle in total.
      auto chunk_deadline = SteadyClock::now() + kTransferIdle;
      for (;;) {
        XcbEvent e = conn_->wait_event(chunk_deadline);
        if (!e) return timed_out();
        if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e.get());
        // Deleting the property raises a PropertyNotify as well; only a new value means that a
        // chunk is ready.
        if (p->window == win && p->atom == property_ && p->state == XCB_PROPERTY_NEW_VALUE) break;
      }
      auto chunk = conn_->get_property(win, property_, true, kMaxContent);
      if (!chunk) return chunk.error();
      if (chunk->data.empty()) return whole;
      // The real type comes with the chunks, because the first property was typed INCR.
      whole.type = chunk->type;
      whole.format = chunk->format;
      whole.data += chunk->data;
      if (whole.data.size() > kMaxContent) {
        broken_ = true;  // the rest of the transfer would still arrive here
        return Error("the content is too large");
      }
    }
  }

  std::string atom_name(xcb_atom_t a) { return conn_->atom_name(a); }

 private:
  explicit Reader(std::unique_ptr<XcbConnection> conn) : conn_(std::move(conn)) {
    clipboard_ = conn_->atom(kClipboard);
    incr_ = conn_->atom("INCR");
    property_ = conn_->atom("RAVLEN_SELECTION");
  }

  Error timed_out() {
    // A late answer must not be taken for the next one: start afresh.
    broken_ = true;
    return Error("the clipboard owner did not answer in time");
  }

  std::unique_ptr<XcbConnection> conn_;
  xcb_atom_t clipboard_, incr_, property_;
  // Set when late events of an abandoned request could still arrive on this connection.
  bool broken_ = false;
};

// ---- the clipboard ------------------------------------------------------------

X11Clipboard::X11Clipboard() = default;
X11Clipboard::~X11Clipboard() = default;

// Starts the Owner on the first write. The lock is held until the owner thread answers, so writers
// run one after another.
Status X11Clipboard::own(std::vector<ClipboardOffer> offers) {
  std::lock_guard l(owner_mutex_);
  if (owner_ && owner_->broken()) owner_.reset();  // the X server went away: start afresh
  if (!owner_) {
    auto started = Owner::start();
    if (!started) return started.error();
    owner_ = std::move(*started);
  }
  return owner_->own(std::move(offers));
}

Status X11Clipboard::write_text(std::string_view text) { return own(text_offers(text)); }

// The text offers follow when alt_text is given; without it, programs that take plain text alone
// find nothing to paste.
Status X11Clipboard::write_html(std::string_view html, std::optional<std::string_view> alt_text) {
  std::vector<ClipboardOffer> offers = {{"text/html", "text/html", std::string(html)}};
  if (alt_text) {
    auto text = text_offers(*alt_text);
    offers.insert(offers.end(), text.begin(), text.end());
  }
  return own(std::move(offers));
}

Status X11Clipboard::write_image(const ClipboardImage& image) {
  return own({{"image/png", "image/png", image.png}});
}

Status X11Clipboard::write_files(const std::vector<std::string>& paths) {
  std::string uri_list, gnome = "copy";
  for (const auto& p : paths) {
    std::string uri = file_uri(p);
    uri_list += uri + "\r\n";
    gnome += "\n" + uri;
  }
  return own({{"text/uri-list", "text/uri-list", uri_list},
              {"x-special/gnome-copied-files", "x-special/gnome-copied-files", gnome}});
}

// Finds who owns the clipboard and makes sure that reader_ exists. targets() and fetch() rely on
// it having run, and on read_mutex_ being held.
Result<X11Clipboard::Source> X11Clipboard::source() {
  if (reader_ && reader_->broken()) reader_.reset();
  if (!reader_) {
    auto opened = Reader::open();
    if (!opened) return opened.error();
    reader_ = std::move(*opened);
  }
  xcb_window_t owner = reader_->selection_owner();
  if (owner == XCB_NONE) return Error("the clipboard is empty");
  std::lock_guard l(owner_mutex_);
  // Our own content is copied straight from the Owner, with no round trip through X. The copy
  // stays consistent even if another program takes the clipboard during the read.
  if (owner_ && owner_->window() == owner) return Source{true, owner_->offers()};
  return Source{false, {}};
}

Result<std::vector<std::string>> X11Clipboard::targets(const Source& src) {
  std::vector<std::string> names;
  if (src.own) {
    for (const auto& o : src.offers) names.push_back(o.target);
    return names;
  }
  auto value = reader_->convert("TARGETS");
  if (!value) return value.error();
  // The reply is an array of 32-bit atoms; a trailing part shorter than four bytes is ignored.
  // memcpy is used because the string's bytes are not typed as integers.
  for (size_t i = 0; i + 4 <= value->data.size(); i += 4) {
    uint32_t a;
    std::memcpy(&a, value->data.data() + i, 4);
    names.push_back(reader_->atom_name(a));
  }
  return names;
}

Result<ClipboardOffer> X11Clipboard::fetch(const Source& src, const std::string& target) {
  if (src.own) {
    for (const auto& o : src.offers) {
      if (o.target == target) return o;
    }
    return errorf("the clipboard offers no {}", target);
  }
  auto value = reader_->convert(target);
  if (!value) return value.error();
  // The type is the one the owner replied with, which may differ from the target: read_text()
  // needs it to pick the encoding.
  return ClipboardOffer{target, reader_->atom_name(value->type), std::move(value->data)};
}

// The order of `wanted` is the preference, whatever order the owner lists its targets in. `what`
// is used for the error message. Holds read_mutex_ throughout, so one read uses the Reader at a
// time.
Result<ClipboardOffer> X11Clipboard::first_of(const std::vector<std::string>& wanted, std::string_view what) {
  std::lock_guard l(read_mutex_);
  auto src = source();
  if (!src) return src.error();
  auto names = targets(*src);
  if (names) {
    for (const auto& w : wanted) {
      if (std::find(names->begin(), names->end(), w) != names->end()) return fetch(*src, w);
    }
    return errorf("the clipboard holds no {}", what);
  }
  if (reader_->broken()) return names.error();  // the owner does not answer at all
  // An owner without a list of targets: ask for each kind in turn.
  for (const auto& w : wanted) {
    auto got = fetch(*src, w);
    if (got) return got;
    // A refusal moves on to the next kind, but a broken Reader cannot be asked again.
    if (reader_->broken()) return got.error();
  }
  return errorf("the clipboard holds no {}", what);
}

Result<std::string> X11Clipboard::read_text() {
  auto got = first_of({"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"}, "text");
  if (!got) return got.error();
  // The reply's type decides, not the target asked for. Bytes that are not valid UTF-8 are also
  // taken as Latin-1, which accepts any byte.
  if (got->type == "STRING" || !utf8::valid(got->data)) return latin1_to_utf8(got->data);
  return std::move(got->data);
}

Result<std::string> X11Clipboard::read_html() {
  auto got = first_of({"text/html"}, "HTML");
  if (!got) return got.error();
  std::string html = got->data;
  // Some browsers serve HTML as UTF-16 with a byte-order mark.
  if (html.size() >= 2 && static_cast<unsigned char>(html[0]) == 0xFF && static_cast<unsigned char>(html[1]) == 0xFE) {
    // Converted before the trailing NULs are trimmed: in UTF-16 a zero byte is half of an ordinary
    // character such as '>'.
    html = utf16le_to_utf8(html);
  }
  while (!html.empty() && html.back() == '\0') html.pop_back();
  return html;
}

Result<ClipboardImage> X11Clipboard::read_image() {
  auto got = first_of({"image/png"}, "image");
  if (!got) return got.error();
  return ClipboardImage{std::move(got->data)};
}

Result<std::vector<std::string>> X11Clipboard::read_files() {
  auto got = first_of({"text/uri-list", "x-special/gnome-copied-files"}, "file list");
  if (!got) return got.error();
  std::string_view list = got->data;
  if (got->target == "x-special/gnome-copied-files") {
    // "copy" or "cut" on the first line, then one URI per line.
    size_t nl = list.find('\n');
    list = nl == std::string_view::npos ? std::string_view{} : list.substr(nl + 1);
  }
  return parse_uri_list(list);
}

}  // namespace ravlen::platform::os
