#pragma once
// The Linux implementations of the platform services.
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/platform/folders.h"
#include "ravlen/platform/secret_store.h"
#include "ravlen/platform/sysinfo.h"

namespace ravlen::platform::os {

class LinuxFolders final : public Folders {
 public:
  std::optional<fs::path> config_dir() const override;
  std::optional<fs::path> data_dir() const override;
  std::optional<fs::path> state_dir() const override;
  std::optional<fs::path> profile_dir() const override;
  std::optional<fs::path> exe_dir() const override;
  std::optional<fs::path> runtime_dir() const override;
};

class LinuxSysInfo final : public SysInfo {
 public:
  unsigned cpu_count() const override;
  std::vector<std::string> preferred_ui_languages() const override;
  bool random_bytes(std::span<uint8_t> out) const override;
  std::string os_release() const override;
  std::string host_name() const override;
};

// "ru_RU.UTF-8" -> "ru-RU"; empty for "C", "POSIX" and empty values.
std::string locale_to_tag(std::string_view value);
// The language list from the values of LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::vector<std::string> languages_from_env(const char* language, const char* lc_all, const char* lc_messages,
                                            const char* lang);

class SecretServiceStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view secret) override;
};

}  // namespace ravlen::platform::os
