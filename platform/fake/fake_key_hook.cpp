/*
 * Plays the global key hook and the raw key source without touching the system. The library's
 * thread only blocks in run() until remove() or stop(), while emit() calls the callback on the
 * test's thread. Installations and sources use the mutex and condition variable of their owner,
 * which must outlive them, and each waiter rechecks its own condition when woken.
 */
#include "fake_key_hook.h"

namespace ravlen::testing {

class FakeKeyHook::Install final : public platform::HookInstall {
 public:
  Install(FakeKeyHook& owner, platform::HookCallback callback) : owner_(owner), callback_(std::move(callback)) {}

  Status set_grab(std::optional<platform::KeyGrab> grab) override {
    std::lock_guard l(owner_.mutex_);
    if (owner_.grab_error_) {
      // A failed grab drops the earlier one too, so grab() then reports none.
      grab_.reset();
      return *owner_.grab_error_;
    }
    grab_ = grab;
    return {};
  }
  Status run() override {
    std::unique_lock l(owner_.mutex_);
    running_ = true;
    owner_.changed_.notify_all();
    // removed_ is never reset: a remove() that came before run() makes it return at once.
    owner_.changed_.wait(l, [&] { return removed_; });
    running_ = false;
    owner_.changed_.notify_all();
    return {};
  }
  void remove() override {
    std::lock_guard l(owner_.mutex_);
    removed_ = true;
    owner_.changed_.notify_all();
  }

  FakeKeyHook& owner_;
  platform::HookCallback callback_;
  std::optional<platform::KeyGrab> grab_;  // under owner_.mutex_
  bool running_ = false;
  bool removed_ = false;
};

Result<std::shared_ptr<platform::HookInstall>> FakeKeyHook::install(platform::HookCallback callback) {
  std::unique_lock l(mutex_);
  // Counted before the wait, so wait_for_installs() can see a call that is still held.
  installs_ += 1;
  changed_.notify_all();
  // After 10 s the call goes on as if released. The error is read after the wait, so a test can
  // set it while the call is held.
  changed_.wait_for(l, std::chrono::seconds(10), [&] { return !hold_; });
  if (install_error_) return *install_error_;
  // An older installation may still be in run(), but emit(), grab() and running() look at the
  // newest one. A failed install leaves newest_ as it was.
  newest_ = std::make_shared<Install>(*this, std::move(callback));
  return std::shared_ptr<platform::HookInstall>(newest_);
}

void FakeKeyHook::fail_installs(std::optional<Error> error) {
  std::lock_guard l(mutex_);
  install_error_ = std::move(error);
}

void FakeKeyHook::fail_grabs(std::optional<Error> error) {
  std::lock_guard l(mutex_);
  grab_error_ = std::move(error);
}

void FakeKeyHook::hold_installs(bool hold) {
  std::lock_guard l(mutex_);
  hold_ = hold;
  changed_.notify_all();
}

bool FakeKeyHook::emit(const platform::HookEvent& event) {
  std::shared_ptr<Install> target;
  {
    std::lock_guard l(mutex_);
    if (!newest_ || !newest_->running_ || newest_->removed_) return false;
    // The extra reference keeps the installation alive if another replaces it meanwhile. The
    // callback runs unlocked because set_grab() and remove() take the same mutex.
    target = newest_;
  }
  target->callback_(event);
  return true;
}

int FakeKeyHook::installs() const {
  std::lock_guard l(mutex_);
  return installs_;
}

bool FakeKeyHook::wait_for_installs(int n, std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, limit, [&] { return installs_ >= n; });
}

std::optional<platform::KeyGrab> FakeKeyHook::grab() const {
  std::lock_guard l(mutex_);
  return newest_ ? newest_->grab_ : std::nullopt;
}

bool FakeKeyHook::running() const {
  std::lock_guard l(mutex_);
  return newest_ && newest_->running_;
}

bool FakeKeyHook::wait_running(std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  // Checks whichever installation is newest at each wake-up, so one made during the wait counts as
  // well.
  return changed_.wait_for(l, limit, [&] { return newest_ && newest_->running_; });
}

class FakeRawKeys::Source final : public platform::RawKeySource {
 public:
  explicit Source(FakeRawKeys& owner) : owner_(owner) {}
  Status register_keyboard() override { return {}; }
  Status run(const std::function<void(const platform::RawKeyEvent&)>& on_key) override {
    std::unique_lock l(owner_.mutex_);
    // A set on_key_ is what marks a source as running for emit() and wait_running(), hence the
    // reset after the wait.
    owner_.on_key_ = on_key;
    owner_.changed_.notify_all();
    owner_.changed_.wait(l, [&] { return stopped_; });
    owner_.on_key_ = nullptr;
    return {};
  }
  void stop() override {
    std::lock_guard l(owner_.mutex_);
    stopped_ = true;
    owner_.changed_.notify_all();
  }

 private:
  FakeRawKeys& owner_;
  bool stopped_ = false;
};

Result<std::unique_ptr<platform::RawKeySource>> FakeRawKeys::open() {
  return std::unique_ptr<platform::RawKeySource>(std::make_unique<Source>(*this));
}

bool FakeRawKeys::emit(const platform::RawKeyEvent& event) {
  std::function<void(const platform::RawKeyEvent&)> on_key;
  {
    std::lock_guard l(mutex_);
    // Copied so that the handler runs unlocked and may call stop(), which takes this mutex.
    on_key = on_key_;
  }
  if (!on_key) return false;
  on_key(event);
  return true;
}

bool FakeRawKeys::wait_running(std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return changed_.wait_for(l, limit, [&] { return static_cast<bool>(on_key_); });
}

}  // namespace ravlen::testing
