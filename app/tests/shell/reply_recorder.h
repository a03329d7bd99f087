#pragma once
// A page call's reply channel that records how it was answered.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "ravlen/platform/shell.h"

namespace ravlen::testing {

class RecordingReply final : public platform::InvokeReply {
 public:
  struct Answer {
    bool resolved;
    std::string json;
    bool operator==(const Answer&) const = default;
    friend void PrintTo(const Answer& a, std::ostream* os) {
      *os << (a.resolved ? "resolved " : "rejected ") << a.json.substr(0, 300);
    }
  };
  void resolve(std::string result) override { set({true, std::move(result)}); }
  void reject(std::string error) override { set({false, std::move(error)}); }

  std::optional<Answer> answer() {
    std::lock_guard l(mutex_);
    return answer_;
  }
  // Waits (for real, with a limit that only stops a broken run) for the answer.
  std::optional<Answer> wait() {
    std::unique_lock l(mutex_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void set(Answer a) {
    {
      std::lock_guard l(mutex_);
      answer_ = std::move(a);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
};

}  // namespace ravlen::testing
