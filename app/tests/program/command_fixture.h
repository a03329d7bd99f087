#pragma once
// Page commands called the way the page calls them, through the dispatch,
// against the real settings file and history folder in the fake platform's
// folders, a fake shell, a fake clipboard and a sound channel the test reads.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder_test_util.h"
#include "ravlen/clock.h"
#include "ravlen/files.h"
#include "ravlen/platform/clipboard.h"
#include "ravlen/thread.h"
#include "program/dispatch.h"
#include "shell/reply_recorder.h"
#include "shell/shell_fixture.h"
#include "shell/status_snapshot.h"
#include "text_fakes.h"

namespace ravlen::testing {

struct CommandFixture : ShellFixture {
  CommandFixture() {
    std::tie(sound_tx, sound_rx) = channel<sound::CueClip>();
    shared = std::make_shared<Shared>(Settings{}, nullptr, sound_tx, history::HistoryStore(folder));
  }

  // Lets the undo-expiry and re-recognition workers still holding the state end.
  ~CommandFixture() {
    for (int i = 0; i < 4000 && shared.use_count() > 1; ++i) {
      if (clock.sleepers() > 0) clock.advance(std::chrono::seconds(6));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // One call as the page makes it; the answer of a main command is there at once.
  RecordingReply::Answer call(std::string_view name, const json::Json& args = json::Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(main::invoke_handler(shared, name, args, reply)) << name;
    auto answer = reply->answer();
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(RecordingReply::Answer{false, "<no answer>"});
  }
  static RecordingReply::Answer resolved(const json::Json& value) { return {true, json::dump(value)}; }
  static RecordingReply::Answer rejected(const std::string& text) { return {false, json::dump(json::Json(text))}; }

  // The settings file as JSON (null when there is none).
  json::Json settings_file() {
    auto text = files::read_file(*Settings::path(), 1 << 24);
    return text ? json::Json::parse(*text) : json::Json(nullptr);
  }
  std::string settings_bytes() { return files::read_file(*Settings::path(), 1 << 24).value_or("<none>"); }
  json::Json snapshot() { return json::Json::parse(shared->status_snapshot().serialize()); }

  // Every file under the data folder (the history folder and what lies
  // beside it) with its bytes.
  std::map<std::string, std::string> data_files() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(*platform.folders.data)) {
      std::string rel = std::filesystem::relative(e.path(), *platform.folders.data).string();
      out[rel] = e.is_regular_file() ? files::read_file(e.path(), 1 << 24).value_or("<unreadable>") : "<dir>";
    }
    return out;
  }

  // The clips sent to the sound worker so far.
  std::vector<sound::CueClip> sent_clips() {
    std::vector<sound::CueClip> out;
    for (auto c = sound_rx.try_recv(); c.ok(); c = sound_rx.try_recv()) out.push_back(std::move(*c.value));
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : shell.take_events()) out.push_back(e.name);
    return out;
  }

  // A history entry with its recording, made through the store as a dictation makes it.
  Entry add_entry(int64_t start_ms, std::optional<std::string> text, size_t samples = 1'600,
                  EntryStatus status = EntryStatus::Ok) {
    auto rec = shared->history.start_recording(start_ms);
    EXPECT_TRUE(rec.has_value());
    std::vector<float> audio(samples);
    for (size_t i = 0; i < samples; ++i) audio[i] = static_cast<float>((i % 64) - 32) / 64.0f;
    rec->append_samples(audio);
    Entry entry = rec->entry;
    shared->history.finish_recording(entry, std::move(rec->wav));
    entry.status = status;
    entry.text = std::move(text);
    EXPECT_TRUE(shared->history.save_entry(entry).ok());
    return entry;
  }

  std::filesystem::path folder = *platform.folders.data / "Recordings";
  FakeClipboard clipboard;
  platform::ScopedService<platform::Clipboard> clipboard_slot{clipboard};
  FakeClock clock;
  ScopedClock scoped_clock{clock};
  Sender<sound::CueClip> sound_tx;
  Receiver<sound::CueClip> sound_rx;
  std::shared_ptr<Shared> shared;
};

}  // namespace ravlen::testing
