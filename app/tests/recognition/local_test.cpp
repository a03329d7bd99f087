/*
 * Feeds built audio to local recognition and checks where it is cut, what reaches the recogniser
 * and how the texts are joined. The fake recogniser notes the size and thread of each call and by
 * default answers "seg0", "seg1" and so on, so the joined text shows which segments were decoded
 * and in what order. A session takes blocks through push and is used up by finish. The thread
 * tests send the same kind of blocks through a channel, close it by resetting the sender, and then
 * join for the text.
 */
#include "recognition/local.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ravlen/clock.h"
#include "ravlen/fatal.h"
#include "ravlen/thread.h"

namespace ravlen::local {
namespace {

// A recogniser that records what it was given and answers from a script.
class FakeRecognizer : public Recognizer {
 public:
  // Called with the 0-based call number; returns the answer.
  std::function<Result<std::string>(size_t)> answer = [](size_t i) {
    return Result<std::string>("seg" + std::to_string(i));
  };

  // The number of sizes noted so far is the call number, so it is read and the new size added
  // under one lock. That also lets the test's thread look on while ravlen-local is recognising.
  Result<std::string> transcribe(std::span<const float> samples) override {
    size_t call;
    {
      std::lock_guard l(mutex_);
      call = sizes_.size();
      sizes_.push_back(samples.size());
      thread_names_.push_back(current_thread_name().value_or(""));
    }
    cv_.notify_all();
    // Runs after the lock is released, so a script may take its time or call fatal without holding
    // the mutex.
    return answer(call);
  }
  std::string name() const override { return "fake"; }

  // Returns a copy made under the lock, so the caller can compare it while further calls arrive.
  std::vector<size_t> sizes() {
    std::lock_guard l(mutex_);
    return sizes_;
  }
  std::vector<std::string> thread_names() {
    std::lock_guard l(mutex_);
    return thread_names_;
  }
  // Waits (for real, with a generous limit) until n calls were made.
  bool wait_for_calls(size_t n) {
    std::unique_lock l(mutex_);
    // The predicate also counts calls made before the wait began, so an early notification is not
    // missed. On a timeout the result is false.
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return sizes_.size() >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<size_t> sizes_;
  std::vector<std::string> thread_names_;
};

constexpr size_t kSec = 16000;

// Audio builder: a loud tone counts as speech, a faint one (-66 dB, still
// above the silence peak) as a pause, zeros as digital silence.
struct Audio {
  std::vector<float> samples;
  Audio& tone(double secs, float amp = 0.3f) {
    size_t n = static_cast<size_t>(secs * kSec);
    // The phase follows the total sample count, not i, so two tones in a row join without a jump.
    for (size_t i = 0; i < n; ++i) samples.push_back(amp * std::sin(static_cast<float>(samples.size()) * 0.07f));
    return *this;
  }
  Audio& faint(double secs) {
    size_t n = static_cast<size_t>(secs * kSec);
    // Alternating signs keep the peak at 0.0005, five times the 1e-4 from which a recording is
    // decoded at all.
    for (size_t i = 0; i < n; ++i) samples.push_back(samples.size() % 2 ? 0.0005f : -0.0005f);
    return *this;
  }
  Audio& zeros(double secs) {
    samples.resize(samples.size() + static_cast<size_t>(secs * kSec), 0.0f);
    return *this;
  }
};

// 7 s of speech ends in a pause: the cut falls 8 frames into the pause,
// after the 233 frames that hold the speech plus the first frame touching
// the pause.
constexpr size_t kFirstSegment = (234 + 8) * 480;

Result<std::string> run_session(const RecognizerPtr& rec, const std::vector<float>& samples, size_t block = 1600) {
  LocalSession s(rec);
  for (size_t at = 0; at < samples.size(); at += block) {
    // The last block is cut to what is left, so every sample is pushed exactly once whatever the
    // block size.
    s.push(std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at)));
  }
  // finish is called on an rvalue: the session is used up and must not be pushed to again.
  return std::move(s).finish();
}

TEST(LocalSession, ShortDictationIsDecodedOnceAtTheEnd) {
  auto rec = std::make_shared<FakeRecognizer>();
  Audio a;
  a.tone(2.0).tone(0.01);  // not a whole number of frames
  auto text = run_session(rec, a.samples, 1000);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "seg0");
  // Two seconds are too short for a cut, so the single call must receive every sample.
  EXPECT_EQ(rec->sizes(), std::vector<size_t>{a.samples.size()});
}

TEST(LocalSession, SilenceIsNeverRecognised) {
  struct Case {
    float amplitude;
    bool decoded;
  };
  // The limit is inclusive: a peak of 1e-4 is decoded, while 0.99e-4 is not and gives an empty
  // text without an error.
  for (Case c : {Case{0.0f, false}, Case{0.99e-4f, false}, Case{1e-4f, true}}) {
    auto rec = std::make_shared<FakeRecognizer>();
    std::vector<float> samples(kSec, 0.0f);
    // One negative sample in a second of zeros is enough, so the check must look at the absolute
    // peak and not at an average.
    samples[kSec / 2] = -c.amplitude;
    auto text = run_session(rec, samples);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->empty(), !c.decoded) << c.amplitude;
    EXPECT_EQ(rec->sizes().size(), c.decoded ? 1u : 0u) << c.amplitude;
  }
}

TEST(LocalSession, PauseCutDecodesWhileRecordingAndSkipsAQuietTail) {
  auto rec = std::make_shared<FakeRecognizer>();
  Audio a;
  // The speech is 112,000 samples, or 233 frames of 480 and 160 samples of the next. With 8 more
  // frames of pause, the cut falls after 242 frames, at sample 116,160 (7.26 s).
  a.tone(7.0).faint(2.0);
  LocalSession s(rec);
  s.push(a.samples);
  // The segment was recognised during the push, not at the end.
  EXPECT_EQ(rec->sizes(), std::vector<size_t>{kFirstSegment});
  auto text = std::move(s).finish();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "seg0");
  EXPECT_EQ(rec->sizes().size(), 1u);  // the faint tail after the cut is skipped

  // One speech frame in the tail is enough to decode it, with the
  // unfinished last frame.
  auto rec2 = std::make_shared<FakeRecognizer>();
  Audio b = a;
  // The audio so far ends at sample 144,000, exactly 300 frames, so the 480 tone samples fill one
  // frame and the 160 faint ones stay unfinished. The second call gets all 28,480 samples after
  // the cut.
  b.tone(0.03).faint(0.01);
  auto text2 = run_session(rec2, b.samples);
  ASSERT_TRUE(text2.ok());
  EXPECT_EQ(*text2, "seg0 seg1");
  EXPECT_EQ(rec2->sizes(), (std::vector<size_t>{kFirstSegment, b.samples.size() - kFirstSegment}));
}

TEST(LocalSession, FirstErrorWinsAndStopsRecognition) {
  auto rec = std::make_shared<FakeRecognizer>();
  rec->answer = [](size_t i) -> Result<std::string> {
    // The second segment fails with a nested cause, which text() appends after a colon. The text
    // already decoded from the first segment is not returned.
    if (i == 1) return Error("engine failed", Error("bad input"));
    return std::string("text");
  };
  Audio a;
  a.tone(7.0).faint(1.0).tone(7.0).faint(1.0).tone(3.0);
  auto text = run_session(rec, a.samples);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "engine failed: bad input");
  EXPECT_EQ(rec->sizes().size(), 2u);  // the third segment was never recognised
}

TEST(LocalSession, CancelBeforeTheFirstCutRecognisesNothing) {
  auto rec = std::make_shared<FakeRecognizer>();
  Audio a;
  a.tone(7.0).faint(1.0).tone(3.0);
  LocalSession s(rec);
  // Set before any audio arrives, so the cut that this recording would otherwise cause decodes
  // nothing. Cancelling is not an error: finish succeeds with an empty text.
  s.cancel_flag()->store(true);
  s.push(a.samples);
  auto text = std::move(s).finish();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(rec->sizes().empty());
}

TEST(LocalSession, LogsEachDecodedSegment) {
  FakeClock fake;
  ScopedClock scoped(fake);
  auto rec = std::make_shared<FakeRecognizer>();
  rec->answer = [&](size_t) {
    // Time moves only inside the recogniser's call, so the logged duration is exactly 0.80 s on
    // any machine.
    fake.advance(std::chrono::milliseconds(800));
    return Result<std::string>("ok");
  };
  Audio a;
  a.tone(100800.0 / kSec);
  // Guards against rounding in tone(): 100,800 samples are exactly the 6.3 s expected in the log
  // line.
  ASSERT_EQ(a.samples.size(), 100800u);
  testing::internal::CaptureStderr();
  auto text = run_session(rec, a.samples);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(err, "ravlen: local segment 6.3 s decoded in 0.80 s\n");
}

TEST(JoinTexts, FragmentsAndPeriods) {
  struct Case {
    std::vector<std::string> fragments;
    const char* joined;
  };
  // Fragments are trimmed, empty ones are dropped and the rest are joined by a space. A closing
  // period goes only if a lower-case letter stands before it and the next fragment starts in lower
  // case: "Mr." loses it, while "OK.", "x2." and "wait..." keep theirs. The last fragment keeps
  // its period too. Blank fragments are skipped before this is decided, so "one." is judged
  // against "two.".
  const Case cases[] = {
      {{"  hello there. ", "and more"}, "hello there and more"},
      {{"hello there.", "And more"}, "hello there. And more"},
      {{"Mr.", "smith"}, "Mr smith"},
      {{"OK.", "fine"}, "OK. fine"},
      {{"wait...", "then"}, "wait... then"},
      {{".", "next"}, ". next"},
      {{"привет всем.", "как дела"}, "привет всем как дела"},
      {{"привет всем.", "Как дела"}, "привет всем. Как дела"},
      {{"ça va.", "ßtraße"}, "ça va ßtraße"},  // lower case beyond a to z
      {{"the end."}, "the end."},
      {{"one.", " ", "\u00A0two."}, "one two."},
      {{"", " \n"}, ""},
      {{}, ""},
      {{"a.", "b.", "c."}, "a b c."},
      {{"x2.", "next"}, "x2. next"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_texts(c.fragments), c.joined);
}

TEST(TranscribeBuffer, SegmentsLikeALiveSession) {
  Audio a;
  a.tone(7.0).faint(1.0).tone(8.0).faint(0.8).tone(2.0);
  auto live = std::make_shared<FakeRecognizer>();
  auto whole = std::make_shared<FakeRecognizer>();
  // Blocks of 4410 samples do not line up with the 480-sample frames, so equal sizes show that the
  // cuts do not depend on how the audio arrives.
  auto live_text = run_session(live, a.samples, 4410);
  auto whole_text = transcribe_buffer(whole, a.samples);
  ASSERT_TRUE(whole_text.ok());
  EXPECT_EQ(*whole_text, "seg0 seg1 seg2");
  EXPECT_EQ(*whole_text, *live_text);
  EXPECT_EQ(whole->sizes(), live->sizes());

  auto short_rec = std::make_shared<FakeRecognizer>();
  // 3500 samples are 7 frames and 140 samples over; the unfinished frame must reach the recogniser
  // as well.
  std::vector<float> short_audio = Audio().tone(3500.0 / kSec).samples;
  ASSERT_TRUE(transcribe_buffer(short_rec, short_audio).ok());
  EXPECT_EQ(short_rec->sizes(), std::vector<size_t>{3500});

  auto empty_rec = std::make_shared<FakeRecognizer>();
  auto empty = transcribe_buffer(empty_rec, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(empty_rec->sizes().empty());
}

TEST(LocalThread, RecognisesBlocksAsTheyArrive) {
  auto rec = std::make_shared<FakeRecognizer>();
  Audio a;
  a.tone(7.0).faint(1.0).tone(2.0);
  auto [tx, rx] = channel<SampleBlock>();
  LocalJob job = spawn_local_thread(rec, std::move(rx));
  size_t at = 0;
  // Up to the cut: the first segment is recognised while the sender is
  // still open.
  for (; at < kFirstSegment + 4 * 1600; at += 1600) {
    tx.send(SampleBlock(a.samples.begin() + static_cast<ptrdiff_t>(at),
                        a.samples.begin() + static_cast<ptrdiff_t>(std::min(at + 1600, a.samples.size()))));
  }
  // The rest is sent only after this call was seen, which proves that recognition does not wait
  // for the end of the recording.
  ASSERT_TRUE(rec->wait_for_calls(1));
  for (; at < a.samples.size(); at += 1600) {
    tx.send(SampleBlock(a.samples.begin() + static_cast<ptrdiff_t>(at),
                        a.samples.begin() + static_cast<ptrdiff_t>(std::min(at + 1600, a.samples.size()))));
  }
  // Closes the channel, which tells the thread that no more audio follows; it has to come before
  // join.
  tx.reset();
  auto text = job.join();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "seg0 seg1");
  EXPECT_EQ(rec->thread_names(), (std::vector<std::string>{"ravlen-local", "ravlen-local"}));
}

TEST(LocalThread, CancelledThreadFinishesWithoutRecognising) {
  auto rec = std::make_shared<FakeRecognizer>();
  auto [tx, rx] = channel<SampleBlock>();
  LocalJob job = spawn_local_thread(rec, std::move(rx));
  // Set before the first block is sent, so the thread cannot recognise anything ahead of the flag.
  job.cancel_flag()->store(true);
  Audio a;
  a.tone(7.0).faint(1.0).tone(2.0);
  tx.send(a.samples);
  tx.reset();
  auto text = job.join();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(rec->sizes().empty());
}

TEST(LocalThread, ErrorReachesTheJoiner) {
  auto rec = std::make_shared<FakeRecognizer>();
  rec->answer = [](size_t) -> Result<std::string> { return Error("decode failed"); };
  auto [tx, rx] = channel<SampleBlock>();
  LocalJob job = spawn_local_thread(rec, std::move(rx));
  tx.send(Audio().tone(1.0).samples);
  tx.reset();
  auto text = job.join();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "decode failed");
}

TEST(LocalThread, CrashBecomesLocalRecognitionCrashed) {
  // Replaces the process-wide hook with one that does nothing while the recogniser calls fatal on
  // the worker thread.
  FatalHook previous = exchange_fatal_hook([](const FatalInfo&) {});
  auto rec = std::make_shared<FakeRecognizer>();
  rec->answer = [](size_t) -> Result<std::string> { fatal("engine blew up"); };
  auto [tx, rx] = channel<SampleBlock>();
  LocalJob job = spawn_local_thread(rec, std::move(rx));
  tx.send(Audio().tone(1.0).samples);
  tx.reset();
  testing::internal::CaptureStderr();
  auto text = job.join();
  testing::internal::GetCapturedStderr();
  // Put back before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would run with the empty hook.
  exchange_fatal_hook(previous);
  ASSERT_FALSE(text.ok());
  // The joiner gets a fixed text as an ordinary error; the message given to fatal is not passed
  // on.
  EXPECT_EQ(text.error().text(), "local recognition crashed");
}

}  // namespace
}  // namespace ravlen::local
