#include "history/history.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "ravlen/audio.h"
#include "ravlen/files.h"
#include "ravlen/json.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"

namespace ravlen::history {
namespace {

constexpr size_t kMaxIdLength = 40;

// The part after the last ".", where that "." is not the name's first
// character; empty when there is none.
std::string_view extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The id a soft-deleted file belongs to: the name less ".del", less every
// trailing ".json", then less every trailing ".wav".
std::string_view deleted_stem(std::string_view name) {
  name.remove_suffix(4);
  while (ends_with(name, ".json")) name.remove_suffix(5);
  while (ends_with(name, ".wav")) name.remove_suffix(4);
  return name;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool rename_quietly(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return !ec;
}

bool same_id(const UnsavedEntry& u, std::string_view id) { return u.entry.id == id; }

// Moves the entry of the id from one list to the other; false when the first
// has none.
bool move_entry(std::vector<UnsavedEntry>& from, std::vector<UnsavedEntry>& to, std::string_view id) {
  auto it = std::find_if(from.begin(), from.end(), [&](const UnsavedEntry& u) { return same_id(u, id); });
  if (it == from.end()) return false;
  std::erase_if(to, [&](const UnsavedEntry& u) { return same_id(u, id); });
  to.push_back(std::move(*it));
  from.erase(it);
  return true;
}

// The names of the folder's entries, without folders unless asked for; empty
// when the folder cannot be read. Entries that cannot be read are skipped.
std::vector<std::string> file_names(const fs::path& folder, bool with_folders = false) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!with_folders && (it->is_directory(type_ec) || type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  return names;
}

Result<std::optional<std::string>> optional_text(const json::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  auto text = json::get_string(*it);
  if (!text) return text.error().context(key);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::optional<fs::path> resolve_folder() {
  auto data = platform::folders().data_dir();
  if (!data) return std::nullopt;
  return *data / "Recordings";
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

std::string entry_text(const Entry& entry) { return json::dump(entry.serialize()); }

Result<Entry> parse_entry(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return doc.error();
  const json::Json& obj = *doc;
  if (!obj.is_object()) return errorf("an entry must be an object, not {}", json::type_name(obj));
  auto field = [&](const char* key) -> Result<const json::Json*> {
    auto it = obj.find(key);
    if (it == obj.end()) return errorf("missing field `{}`", key);
    return &*it;
  };
  Entry entry;
  auto id = field("id");
  if (!id) return id.error();
  auto id_text = json::get_string(**id);
  if (!id_text) return id_text.error().context("id");
  entry.id = std::move(*id_text);

  auto started = field("started_at");
  if (!started) return started.error();
  auto started_at = json::get_i64(**started);
  if (!started_at) return started_at.error().context("started_at");
  entry.started_at = *started_at;

  auto duration = field("duration_s");
  if (!duration) return duration.error();
  auto duration_s = json::get_number(**duration);
  if (!duration_s) return duration_s.error().context("duration_s");
  entry.duration_s = *duration_s;

  auto status = field("status");
  if (!status) return status.error();
  if (!(*status)->is_string()) return errorf("status: expected a string, not {}", json::type_name(**status));
  const std::string& name = (*status)->get_ref<const std::string&>();
  auto pos = std::find(kEntryStatusNames.begin(), kEntryStatusNames.end(), name);
  if (pos == kEntryStatusNames.end()) return errorf("status: unknown status `{}`", name);
  entry.status = static_cast<EntryStatus>(pos - kEntryStatusNames.begin());

  auto entry_text = optional_text(obj, "text");
  if (!entry_text) return entry_text.error();
  entry.text = std::move(*entry_text);
  auto error = optional_text(obj, "error");
  if (!error) return error.error();
  entry.error = std::move(*error);
  return entry;
}

fs::path HistoryStore::file(std::string_view id, std::string_view suffix) const {
  std::string name(id);
  name += suffix;
  return *folder_ / name;
}

std::optional<HistoryRecording> HistoryStore::start_recording(int64_t start_ms) const {
  if (!folder_ || !files::create_dirs(*folder_, files::kPrivateDir).ok()) return std::nullopt;
  std::string base = std::to_string(start_ms);
  std::string id = base;
  // A name is taken by anything under it, a dangling link or a pipe too, so
  // that a stray file never stands in the way of a recording.
  auto taken = [&](std::string_view suffix) {
    std::error_code ec;  // a name that cannot be looked at counts as free
    return fs::exists(fs::symlink_status(file(id, suffix), ec));
  };
  for (uint64_t n = 1; taken(".json") || taken(".wav"); ++n) id = base + "-" + std::to_string(n);
  save_unsaved();
  auto wav = WavSink::create(file(id, ".wav"));
  if (!wav) {
    // The dictation goes on, and its entry is kept, without the audio file.
    logf("ravlen: history: no recording file: {}", wav.error().text());
    wav = WavSink::unopened(file(id, ".wav"), wav.error());
  }
  HistoryRecording rec{Entry{id, start_ms / 1000, 0.0, EntryStatus::Recording, std::nullopt, std::nullopt},
                       std::move(*wav)};
  (void)save_entry(rec.entry);
  return rec;
}

void HistoryStore::finish_recording(Entry& entry, WavSink wav) const {
  uint64_t samples = wav.samples_written();
  fs::path path = wav.path();
  const bool opened = wav.is_open();
  wav.close();
  if (opened) {
    if (wav.write_error()) logf("ravlen: history: recording cut short: {}", wav.write_error()->text());
    (void)repair_wav_header(path);
  }
  entry.duration_s = static_cast<double>(samples) / 16'000.0;
  (void)save_entry(entry);
}

void HistoryStore::cancel_recording(Entry& entry, double duration_s) const {
  if (folder_ && valid_id(entry.id)) remove_quietly(file(entry.id, ".wav"));
  entry.status = EntryStatus::Cancelled;
  entry.duration_s = duration_s;
  entry.text.reset();
  entry.error.reset();
  (void)save_entry(entry);
}

void HistoryStore::set_result(Entry& entry, const Result<std::string>& result) const {
  if (result.ok()) {
    entry.status = EntryStatus::Ok;
    entry.text = result.value();
    entry.error.reset();
  } else {
    entry.status = EntryStatus::Failed;
    entry.error = result.error().text();
  }
  (void)save_entry(entry);
}

Status HistoryStore::save_entry(const Entry& entry) const {
  if (!folder_ || !valid_id(entry.id)) return {};
  auto memory = memory_->lock();
  std::vector<UnsavedEntry>* unsaved = &memory->unsaved;
  auto known =
      std::find_if(unsaved->begin(), unsaved->end(), [&](const UnsavedEntry& u) { return same_id(u, entry.id); });
  Status saved = write_entry_file(entry);
  if (saved) {
    if (known != unsaved->end()) {
      unsaved->erase(known);
      logf("ravlen: history: entry {} saved", entry.id);
    }
    return saved;
  }
  if (known == unsaved->end()) {
    logf("ravlen: history: entry {} not saved: {}", entry.id, saved.error().text());
    unsaved->push_back(UnsavedEntry{entry, saved.error()});
  } else {
    *known = UnsavedEntry{entry, saved.error()};
  }
  // A file that still says recording would be taken for a crash after a
  // restart; removing it needs no room on the disk.
  if (entry.status != EntryStatus::Recording) {
    auto on_disk = load_entry(entry.id);
    if (on_disk && on_disk->status == EntryStatus::Recording) remove_quietly(file(entry.id, ".json"));
  }
  return saved;
}

void HistoryStore::save_unsaved() const {
  // Under the lock throughout, so that an entry deleted meanwhile stays deleted.
  auto memory = memory_->lock();
  std::vector<UnsavedEntry>* unsaved = &memory->unsaved;
  for (auto it = unsaved->begin(); it != unsaved->end();) {
    Status saved = write_entry_file(it->entry);
    if (!saved) {
      it->why = saved.error();
      ++it;
      continue;
    }
    logf("ravlen: history: entry {} saved", it->entry.id);
    it = unsaved->erase(it);
  }
}

Status HistoryStore::write_entry_file(const Entry& entry) const {
  return files::write_atomic(file(entry.id, ".json"), entry_text(entry), files::kPrivateFile,
                             file(entry.id, ".json.tmp"));
}

std::vector<UnsavedEntry> HistoryStore::unsaved() const {
  std::vector<UnsavedEntry> out = memory_->lock()->unsaved;
  std::stable_sort(out.begin(), out.end(), [](const UnsavedEntry& a, const UnsavedEntry& b) {
    if (a.entry.started_at != b.entry.started_at) return a.entry.started_at > b.entry.started_at;
    return a.entry.id > b.entry.id;
  });
  return out;
}

std::optional<Entry> HistoryStore::load_entry(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return std::nullopt;
  fs::path path = file(id, ".json");
  auto text = files::read_file(path, kMaxEntryBytes);
  if (!text) {
    // Not a regular file, or too large to be one of ours: left as it is.
    if (text.error().has_kind(files::kRefusedKind)) files::log_skipped_once("history", path, text.error());
    return std::nullopt;
  }
  auto entry = parse_entry(*text);
  // An entry that names another id would let later writes land on that
  // id's files: such a file is not an entry of this store.
  if (!entry || entry->id != id) return std::nullopt;
  return std::move(*entry);
}

std::optional<Entry> HistoryStore::find_entry(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return std::nullopt;
  {
    auto memory = memory_->lock();
    for (const UnsavedEntry& u : memory->unsaved) {
      if (same_id(u, id)) return u.entry;
    }
  }
  return load_entry(id);
}

bool HistoryStore::has_entry(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return false;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file(id, ".json"), ec))) return true;
  auto memory = memory_->lock();
  return std::any_of(memory->unsaved.begin(), memory->unsaved.end(),
                     [&](const UnsavedEntry& u) { return same_id(u, id); });
}

std::vector<Entry> HistoryStore::list_entries() const {
  std::vector<Entry> entries;
  if (!folder_) return entries;
  // Folders too, so that one under an entry's name is logged like any file we skip.
  for (const std::string& name : file_names(*folder_, true)) {
    if (extension(name) != "json") continue;
    std::string_view id(name);
    id.remove_suffix(5);
    if (auto entry = load_entry(id)) entries.push_back(std::move(*entry));
  }
  sort_newest_first(entries);
  return entries;
}

void HistoryStore::sort_newest_first(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.id > b.id;
  });
}

Result<std::vector<float>> HistoryStore::load_audio(std::string_view id) const {
  if (!valid_id(id)) return Error("bad id");
  if (!folder_) return Error("no history folder");
  return audio::load_wav_16k(file(id, ".wav"), kMaxAudioBytes);
}

void HistoryStore::remove_entry(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return;
  // Under the lock, so that a retried write of the entry cannot bring it back.
  auto memory = memory_->lock();
  for (auto* list : {&memory->unsaved, &memory->deleted}) {
    std::erase_if(*list, [&](const UnsavedEntry& u) { return same_id(u, id); });
  }
  for (std::string_view suffix : {".json", ".wav", ".json.del", ".wav.del"}) remove_quietly(file(id, suffix));
}

bool HistoryStore::soft_delete(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return false;
  // Under the lock, so that no retried write of the entry comes between.
  auto memory = memory_->lock();
  const bool renamed = rename_quietly(file(id, ".json"), file(id, ".json.del"));
  const bool kept = move_entry(memory->unsaved, memory->deleted, id);
  if (!renamed && !kept) return false;
  rename_quietly(file(id, ".wav"), file(id, ".wav.del"));
  return true;
}

bool HistoryStore::undo_delete(std::string_view id) const {
  if (!folder_ || !valid_id(id)) return false;
  auto memory = memory_->lock();
  const bool renamed = rename_quietly(file(id, ".json.del"), file(id, ".json"));
  const bool kept = move_entry(memory->deleted, memory->unsaved, id);
  if (!renamed && !kept) return false;
  rename_quietly(file(id, ".wav.del"), file(id, ".wav"));
  return true;
}

void HistoryStore::purge_deleted(std::optional<std::string_view> id) const {
  if (!folder_) return;
  std::erase_if(memory_->lock()->deleted, [&](const UnsavedEntry& u) { return !id || same_id(u, *id); });
  for (const std::string& name : file_names(*folder_)) {
    if (name.size() <= 3 || !ends_with(name, ".del")) continue;
    if (id && deleted_stem(name) != *id) continue;
    remove_quietly(*folder_ / name);
  }
}

size_t HistoryStore::delete_all() const {
  if (!folder_) return 0;
  std::vector<Entry> entries = list_entries();
  // A dictation still recording too: its end finds its entry gone and writes nothing.
  for (const UnsavedEntry& u : unsaved()) {
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == u.entry.id; });
    if (!listed) entries.push_back(u.entry);
  }
  for (const Entry& entry : entries) remove_entry(entry.id);
  memory_->lock()->deleted.clear();
  for (const std::string& name : file_names(*folder_)) {
    std::string_view ext = extension(name);
    if (ext == "wav" || ext == "tmp" || ext == "del") remove_quietly(*folder_ / name);
  }
  return entries.size();
}

}  // namespace ravlen::history
