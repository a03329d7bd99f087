#pragma once
// The fatal-error hook: every fatal error leaves a crash report ("panic-...")
// in the report queue, written on the failing thread before it ends.
#include <filesystem>
#include <string>

#include "ravlen/diag_report.h"
#include "ravlen/fatal.h"

namespace ravlen::diag {

namespace fs = std::filesystem;

// Installs a hook that runs panic_hook and then the hook installed before it.
void install_panic_hook(ReportContext context, fs::path reports_folder);

// Writes the crash report of one fatal error. Never throws; every failure of
// its own is swallowed.
void panic_hook(const ReportContext& context, const fs::path& reports_folder, const FatalInfo& info) noexcept;

}  // namespace ravlen::diag
