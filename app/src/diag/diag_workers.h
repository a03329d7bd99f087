#pragma once
// The diagnostics workers: the hourly flush thread "ravlen-diag", the manual
// report behind the tray item "report", the problem report behind the page's
// form, and the form's open/close steps.
//
// They reach the rest of the application through DiagHost, which the shell
// implements over its shared state (settings, publishing, the main window).
#include <atomic>
#include <memory>
#include <string>

#include "diag/diag.h"
#include "ravlen/error.h"

namespace ravlen {

class DiagHost {
 public:
  virtual ~DiagHost() = default;
  virtual Diag& diag() = 0;
  // The settings' diag_auto, read under the settings lock.
  virtual bool diag_auto() = 0;
  virtual void publish_state() = 0;
  // Shows and focuses the main window.
  virtual void show_main_window() = 0;
};

// First pass 15 s after start, then one pass an hour counted from the end of
// the previous one.
inline constexpr auto kDiagFirstPass = std::chrono::seconds(15);
inline constexpr auto kDiagInterval = std::chrono::seconds(3600);

namespace main {

// Body of "ravlen-diag". Runs until the process ends, or (tests) until `stop`
// is set and the thread next wakes.
void diag_thread_main(std::shared_ptr<DiagHost> host, const std::atomic<bool>* stop = nullptr);
// Starts "ravlen-diag" detached; fatal "spawn diag thread" when it cannot start.
void spawn_diag_thread(std::shared_ptr<DiagHost> host);

// Tray item "report": one manual report at a time; a click while one is on
// its way does nothing.
void send_manual_report(std::shared_ptr<DiagHost> host);
void manual_report_thread_main(std::shared_ptr<DiagHost> host);

// Command problem_send: fails with "problem_bad_email" or "problem_short";
// succeeds doing nothing while a problem report is on its way.
Status problem_send(std::shared_ptr<DiagHost> host, std::string email, std::string text);
void problem_report_thread_main(std::shared_ptr<DiagHost> host, std::string email, std::string text);

// Tray item "problem" and command problem_close.
void open_problem_form(DiagHost& host);
void problem_close(DiagHost& host);

}  // namespace main
}  // namespace ravlen
