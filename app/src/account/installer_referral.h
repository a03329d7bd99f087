#pragma once
// The referral code of the installer that installed this program: the
// installer writes its own file name into "install-source.txt" beside the
// executable.
#include <filesystem>
#include <optional>
#include <string>

namespace ravlen::cloud {

inline constexpr const char* kInstallSourceFile = "install-source.txt";
// The file holds one file name; anything larger is not ours.
inline constexpr uint64_t kInstallSourceMax = 64 * 1024;

// None when the file is missing, unreadable, not a regular file, larger than
// 64 KiB, or names no referral.
std::optional<std::string> installer_referral();
// The same for the file in `folder`.
std::optional<std::string> installer_referral_in(const std::filesystem::path& folder);

}  // namespace ravlen::cloud
