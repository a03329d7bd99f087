#pragma once
// The installed-size record: after each successful model load the program
// measures its install folder (<root> with every kept version; the
// program's own folder outside the versioned layout) and the model's folder,
// and rewrites the file <root>/installed-size with the total in KiB. The
// install rules make that file; the program never creates it.
#include <cstdint>
#include <filesystem>

namespace ravlen::update {

namespace fs = std::filesystem;

inline constexpr const char* kInstalledSizeFile = "installed-size";

// Bytes of all files below the folder. Links are counted with their own
// size and never followed; a folder that cannot be listed and entries that
// cannot be read count 0. Walks with a list of its own, not by recursion.
uint64_t folder_size(const fs::path& folder);

// The record's value: bytes / 1024, rounded down, at most 4294967295.
uint32_t installed_size_kib(uint64_t bytes);

// Rewrites the record (atomically) when the file exists, then logs
// "ravlen: installed size updated: {mb} MB"; otherwise does nothing at all.
void write_installed_size(const fs::path& record, uint64_t total_bytes);

// Called by the model-load worker with the loaded model's folder. Never fails.
void refresh_installed_size(const fs::path& model_dir);
// The same for a program at the given real path.
void refresh_installed_size(const fs::path& model_dir, const fs::path& program);

}  // namespace ravlen::update
