#pragma once
// Channels between threads.
//
// channel<T>() gives an unbounded multi-producer, single-consumer queue. Senders
// are copied freely; when the last one is destroyed the receiver learns it:
// recv() returns nothing once the queue is empty and every sender is gone.
// send() fails once the receiver is gone.
//
// oneshot<T>() gives a single reply: one send, one receive; the receiver learns
// when the sender was dropped without answering.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ravlen {

enum class RecvStatus { Ok, Timeout, Disconnected };

template <typename T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // set when status == Ok
  bool ok() const { return status == RecvStatus::Ok; }
};

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (value dropped) when the receiver is gone or this
  // sender is empty.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard l(s_->mutex);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_one();
    return true;
  }

  bool connected() const {
    if (!s_) return false;
    std::lock_guard l(s_->mutex);
    return s_->receiver_alive;
  }
  explicit operator bool() const { return s_ != nullptr; }

  // Drops this sender now (as its destructor would).
  void reset() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard l(s_->mutex);
      last = --s_->senders == 0;
    }
    if (last) s_->cv.notify_all();
    s_.reset();
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard l(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; nothing once empty and every sender is gone.
  std::optional<T> recv() {
    std::unique_lock l(s_->mutex);
    s_->cv.wait(l, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(l);
  }

  Received<T> recv_timeout(std::chrono::steady_clock::duration timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  Received<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(s_->mutex);
    bool ready = s_->cv.wait_until(l, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (!ready) return {RecvStatus::Timeout, std::nullopt};
    auto v = pop(l);
    if (!v) return {RecvStatus::Disconnected, std::nullopt};
    return {RecvStatus::Ok, std::move(v)};
  }

  Received<T> try_recv() {
    std::unique_lock l(s_->mutex);
    if (auto v = pop(l)) return {RecvStatus::Ok, std::move(v)};
    return {s_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
  }

  // True once every sender is gone (values may still be queued).
  bool disconnected() const {
    std::lock_guard l(s_->mutex);
    return s_->senders == 0;
  }

  explicit operator bool() const { return s_ != nullptr; }

  // Drops the receiving end: later sends fail, queued values are discarded.
  void close() {
    if (!s_) return;
    std::deque<T> drop;
    {
      std::lock_guard l(s_->mutex);
      s_->receiver_alive = false;
      drop.swap(s_->queue);
    }
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  Sender<T> tx(s);
  return {std::move(tx), Receiver<T>(s)};
}

// One reply. The sender is move-only; sending consumes it.
template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(Sender<T> tx) : tx_(std::move(tx)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // False when the receiver is gone (or a reply was already sent).
  bool send(T value) {
    bool ok = tx_.send(std::move(value));
    tx_.reset();
    return ok;
  }
  explicit operator bool() const { return static_cast<bool>(tx_); }

 private:
  Sender<T> tx_;
};

template <typename T>
using OneshotReceiver = Receiver<T>;

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = channel<T>();
  return {OneshotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace ravlen
