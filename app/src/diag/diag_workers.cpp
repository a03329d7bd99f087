/*
 * Runs the report work on detached threads, each holding the host by shared_ptr so that it stays
 * alive while they run. A send takes its sending flag, clears the old note and publishes; its
 * worker then uploads, stores the new note, clears the flag and publishes again. The periodic
 * flush works on the same Diag but uses none of these flags.
 */
#include "diag/diag_workers.h"

#include "ravlen/applog.h"
#include "ravlen/clock.h"
#include "ravlen/diag_contact.h"
#include "ravlen/diag_upload.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"

namespace ravlen::main {
namespace {

constexpr size_t kMinProblemChars = 10;

void spawn_worker(std::function<void()> fn) {
  auto t = spawn_unnamed(std::move(fn));
  if (!t) fatal("failed to spawn thread");
  t->detach();
}

}  // namespace

void diag_thread_main(std::shared_ptr<DiagHost> host, const std::atomic<bool>* stop) {
  // Without a stop flag the loop never ends; with one, the flag is looked at only after a sleep,
  // so stopping can take an hour.
  auto stopped = [stop] { return stop && stop->load(); };
  clock().sleep_for(kDiagFirstPass);
  while (!stopped()) {
    bool automatic = host->diag_auto();
    host->diag().flush(diag::site_base(), automatic);
    clock().sleep_for(kDiagInterval);
  }
}

void spawn_diag_thread(std::shared_ptr<DiagHost> host) {
  spawn_detached_or_die("ravlen-diag", "spawn diag thread", [host] { diag_thread_main(host); });
}

void send_manual_report(std::shared_ptr<DiagHost> host) {
  Diag& d = host->diag();
  if (d.diag_sending.exchange(true)) return;
  *d.diag_note.lock() = std::nullopt;
  host->publish_state();
  spawn_worker([host] { manual_report_thread_main(host); });
}

void manual_report_thread_main(std::shared_ptr<DiagHost> host) {
  Diag& d = host->diag();
  DiagNote note = d.send_manual_report(diag::site_base());
  *d.diag_note.lock() = std::move(note);
  // Cleared only after the note is stored: the other way round, a new click could clear the note
  // and then have this older result written over it.
  d.diag_sending.store(false);
  host->show_main_window();
  host->publish_state();
}

Status problem_send(std::shared_ptr<DiagHost> host, std::string email, std::string text) {
  if (!diag::is_valid_contact_email(email)) return Error("problem_bad_email");
  // Space around the text does not count towards the 10 characters, and a refusal returns before
  // the sending flag is taken.
  if (utf8::length(utf8::trim(text)) < kMinProblemChars) return Error("problem_short");
  Diag& d = host->diag();
  if (d.problem_sending.exchange(true)) return {};
  *d.problem_note.lock() = std::nullopt;
  host->publish_state();
  spawn_worker([host, email = std::move(email), text = std::move(text)] {
    problem_report_thread_main(host, email, text);
  });
  return {};
}

void problem_report_thread_main(std::shared_ptr<DiagHost> host, std::string email, std::string text) {
  Diag& d = host->diag();
  std::vector<std::string> lines = applog::snapshot();
  ProblemNote note = d.send_problem_report(diag::site_base(), email, text, lines);
  *d.problem_note.lock() = std::move(note);
  d.problem_sending.store(false);
  host->publish_state();
}

void open_problem_form(DiagHost& host) {
  Diag& d = host.diag();
  d.problem_open.store(true);
  if (!d.problem_sending.load()) *d.problem_note.lock() = std::nullopt;
  host.show_main_window();
  host.publish_state();
}

void problem_close(DiagHost& host) {
  Diag& d = host.diag();
  d.problem_open.store(false);
  *d.problem_note.lock() = std::nullopt;
  host.publish_state();
}

}  // namespace ravlen::main
