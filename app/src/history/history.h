#pragma once
// The dictation history on disk: one folder, "Recordings" under the data
// folder, with "{id}.json" (the entry) and "{id}.wav" (its audio) for every
// dictation, plus their temporary ("{id}.json.tmp") and soft-deleted
// ("{id}.json.del", "{id}.wav.del") siblings.
//
// The store is the folder's path, plus the entries that could not be written
// (a full disk), kept in memory until a later write of them succeeds or,
// once deleted, until their undo window ends; no cache, no index. What keeps
// concurrent users apart is one writer per entry at a time, writes through a
// temporary file and a rename, readers that read only "*.json" names, and
// pruning that never touches an entry still recording.
//
// File errors stay inside the store; callers learn of a failure only through
// the results named below, and a failed entry write is logged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_entry.h"
#include "history/history_wav.h"
#include "ravlen/error.h"
#include "ravlen/fatal.h"

namespace ravlen::history {

namespace fs = std::filesystem;

using ravlen::Entry;
using ravlen::EntryStatus;

// Reads stop at a few times the largest files we write: an entry holds at
// most ten minutes of dictated text, a recording at most ten minutes of 16 kHz
// 16-bit mono audio (19.2 MB). Larger files, and anything but regular files,
// are skipped.
inline constexpr uint64_t kMaxEntryBytes = 256 * 1024;
inline constexpr uint64_t kMaxAudioBytes = 64 * 1024 * 1024;

// "Recordings" in the program's data folder; none when there is no data
// folder (then nothing is kept on disk). Does not create the folder.
std::optional<fs::path> resolve_folder();

// An id accepted from outside or from a file: 1 to 40 characters, each one of
// "-", "0"-"9", "A"-"Z", "a"-"z". It can never name a path outside the folder.
bool valid_id(std::string_view id);

// The entry's compact JSON text, keys in the order id, started_at,
// duration_s, status, text, error.
std::string entry_text(const Entry& entry);
// The strict reading of an entry file: keys in any order, unknown keys
// skipped; "id", "started_at" (integer), "duration_s" (number) and "status"
// required; "text" and "error" missing or null mean absent.
Result<Entry> parse_entry(std::string_view text);

// An entry being recorded and the open WAV file the recorder writes into.
struct HistoryRecording {
  Entry entry;
  WavSink wav;

  void append_samples(std::span<const float> samples) { wav.append_samples(samples); }
};

// An entry that could not be written, as it is in memory, and why.
struct UnsavedEntry {
  Entry entry;
  Error why;
};

// The entries kept in memory: those still to be written, and those of them
// deleted by the user, which are never written and wait for an undo.
struct MemoryEntries {
  std::vector<UnsavedEntry> unsaved;
  std::vector<UnsavedEntry> deleted;
};

// Which deletion of an id is the latest. An id deleted, restored and deleted
// again within the undo window has two expiry workers; only the one of the
// latest deletion may purge its files.
struct Deletions {
  uint64_t last_generation = 0;
  std::map<std::string, uint64_t, std::less<>> latest;
};

class HistoryStore {
 public:
  // No folder: a store that keeps nothing (start_recording gives nothing,
  // listings are empty).
  explicit HistoryStore(std::optional<fs::path> folder)
      : folder_(std::move(folder)), memory_(std::make_shared<Guarded<MemoryEntries>>("history unsaved")) {}

  const std::optional<fs::path>& folder() const { return folder_; }

  // Creates the folder (0700, with its parents), picks the id from the start
  // time in Unix milliseconds ("{ms}", else "{ms}-1", "{ms}-2", ... until no
  // "{id}.json" or "{id}.wav" exists), creates "{id}.wav" with its header
  // and saves the entry as recording. Nothing when the folder fails; a WAV
  // file that cannot be made gives a sink that writes nothing (logged), and
  // the entry is kept all the same. Entries not yet written are tried again
  // first.
  std::optional<HistoryRecording> start_recording(int64_t start_ms) const;
  // Closes the WAV file, sets its header from its length and the entry's
  // duration from the samples the sink wrote (a recording cut short by a
  // failed write is logged); saves the entry (still recording until the
  // result comes).
  void finish_recording(Entry& entry, WavSink wav) const;
  // A cancelled dictation that is kept: its audio goes, the entry stays as
  // cancelled with the given duration and no text or error.
  void cancel_recording(Entry& entry, double duration_s) const;
  // A text makes the entry ok (error cleared); a failure makes it failed with
  // the failure's text, keeping any earlier text. Then saves.
  void set_result(Entry& entry, const Result<std::string>& result) const;
  // Writes "{id}.json.tmp" and renames it over "{id}.json". A failure is
  // logged (once per entry) and the entry is kept in memory as unsaved until
  // a later write of it succeeds; an ended dictation whose file still says
  // recording loses that file, so that no restart calls it interrupted.
  Status save_entry(const Entry& entry) const;
  // Tries again to write the unsaved entries (not the deleted ones).
  void save_unsaved() const;
  // The entries that could not be written, newest first.
  std::vector<UnsavedEntry> unsaved() const;

  // The entry of "{id}.json"; nothing for a refused id, a missing or
  // unreadable file, or a file whose id is not its own name. A name that
  // holds no regular file of at most kMaxEntryBytes is logged once.
  std::optional<Entry> load_entry(std::string_view id) const;
  // The entry as it stands: the one kept in memory because it could not be
  // written (newer than any file of it), else load_entry.
  std::optional<Entry> find_entry(std::string_view id) const;
  // Whether the entry is there: "{id}.json" (read or not), or the entry kept
  // in memory because it could not be written; false for a refused id.
  bool has_entry(std::string_view id) const;
  // Every readable entry, newest first; equal start times by id descending.
  std::vector<Entry> list_entries() const;
  // Sorts as list_entries does.
  static void sort_newest_first(std::vector<Entry>& entries);
  // The recording as float samples at 16 kHz; "bad id" for a refused id.
  Result<std::vector<float>> load_audio(std::string_view id) const;

  // Deletes all four files of the id (entry, audio, soft-deleted ones) and
  // forgets the entry if it is kept in memory.
  void remove_entry(std::string_view id) const;
  // Renames the entry and its audio to ".del", and sets an unsaved entry of
  // the id aside as deleted; true when either happened (a missing audio file
  // does not matter).
  bool soft_delete(std::string_view id) const;
  // Brings a soft-deleted entry and its audio back, an unsaved one as it
  // was (still to be written); true when the entry came back.
  bool undo_delete(std::string_view id) const;
  // Deletes soft-deleted files and forgets deleted unsaved entries: all of
  // them, or those of one id.
  void purge_deleted(std::optional<std::string_view> id) const;
  // Removes every listed entry and every unsaved one (a dictation still
  // recording too), forgets the deleted unsaved ones, then removes every
  // ".wav", ".tmp" and ".del" file left in the folder. Gives the number of
  // entries removed. An entry file that does not read stays.
  size_t delete_all() const;

  // Removes the entries (not recording) that started before now minus the
  // retention; none removes nothing. Gives the number removed.
  size_t prune_expired(std::optional<uint32_t> days, int64_t now) const;
  // Settles entries a crash left recording: with audio they become
  // interrupted (header repaired, duration from the samples), without they
  // are removed. An empty recording file (no samples) without an entry is
  // removed too. Gives the interrupted ones, newest first.
  std::vector<Entry> recover_interrupted() const;
  // Gives every recording that holds audio and has no entry (no "{id}.json",
  // no "{id}.json.del"), as a dictation whose entry was never written leaves
  // it, an entry marked failed with `note` as its error: the id from the
  // file name, started_at from the id's milliseconds (else from the file's
  // time), the duration from the samples (header repaired). An entry that
  // cannot be written is kept in memory as any other. Gives their number.
  size_t list_unlisted_recordings(std::string_view note) const;

 private:
  fs::path file(std::string_view id, std::string_view suffix) const;
  void remove_empty_recordings() const;
  Status write_entry_file(const Entry& entry) const;

  std::optional<fs::path> folder_;
  // Shared by copies of the store, as the folder is.
  std::shared_ptr<Guarded<MemoryEntries>> memory_;
};

}  // namespace ravlen::history
