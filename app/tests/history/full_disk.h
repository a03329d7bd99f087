#pragma once
// A disk that is full for the test's purposes (writes past a size fail), and
// a dictation whose entry could not be written on it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "history/history.h"

namespace ravlen::testing {

// Writes past `limit` bytes fail for as long as it lives, as on a full disk:
// RLIMIT_FSIZE with SIGXFSZ ignored ("File too large").
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit small = old_;
    small.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() { EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_), 0); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// A dictation recorded while there was room, whose text then could not be
// written: its recording is on disk, its entry (ok, with the text) in memory
// only.
inline Entry dictation_not_saved(const history::HistoryStore& store, int64_t start_ms, const std::string& text,
                                 size_t samples) {
  auto rec = store.start_recording(start_ms);
  EXPECT_TRUE(rec.has_value());
  if (!rec) return Entry{};
  rec->append_samples(std::vector<float>(samples, 0.25f));
  Entry entry = rec->entry;
  store.finish_recording(entry, std::move(rec->wav));
  FileSizeLimit full(10);
  store.set_result(entry, text);
  return entry;
}

}  // namespace ravlen::testing
