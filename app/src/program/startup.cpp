/*
 * Carries the process from its arguments to the event loop and through the exit steps. start
 * answers the command-line switches, lets the single-instance guard decide whether to go on, and
 * then builds the settings, the crash reporting and the shared state in that order. The callbacks
 * are connected before setup is queued for the main thread, and the loop then runs until something
 * ends it. Signals take the same way out, through a pipe and a thread that calls the shell's exit.
 */
#include "program/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "account/installer_referral.h"
#include "diag/shell_diag.h"
#include "history/retry_worker.h"
#include "ravlen/diag_panic.h"
#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "ravlen/thread.h"
#include "recognition/history_retry.h"
#include "shell/app_config.h"
#include "shell/app_context.h"
#include "program/commands.h"
#include "program/dispatch.h"
#include "shell/page_host.h"
#include "shell/publish.h"
#include "program/run_events.h"
#include "program/setup.h"
#include "shell/shared.h"
#include "shell/single_instance.h"
#include "update/update.h"

namespace ravlen::main {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Exits without running static destructors: worker threads still run and
// use process-wide objects.
[[noreturn]] void end_process(int code) {
  // _exit does not flush the stdio buffers, so text still held there would be lost without these
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// What the single-instance guard decided: go on (as the first start, or
// without a guard when none could be set up), or end with a code.
struct GuardOutcome {
  std::unique_ptr<instance::Primary> primary;
  std::optional<int> exit_code;
};

// An error gives an empty outcome and the start goes on unguarded. A primary is handed to the
// caller to keep. Otherwise another process is already the first: it gets this start's arguments,
// and the result of the hand-over becomes the exit code.
GuardOutcome take_guard(const std::vector<std::string>& args) {
  auto paths = instance::instance_paths();
  // A failure to find the paths is folded into `acquired`, so the check below covers both, and
  // *paths further down is read only when it holds a value.
  auto acquired = paths ? instance::acquire(*paths) : Result<instance::Acquired>(paths.error());
  if (!acquired) {
    logf("ravlen: single instance unavailable: {}", acquired.error().text());
    return {};
  }
  if (acquired->primary) return {std::move(acquired->primary), std::nullopt};
  instance::LaunchMessage message{args, {}, std::nullopt};
  std::error_code ec;
  // The error_code form does not throw; if the folder cannot be read, the message carries an empty
  // one.
  message.folder = std::filesystem::current_path(ec).string();
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) message.startup_id = id;
  return {nullptr, instance::hand_over(*paths, message)};
}

void print_installer_ref(const std::string& target) {
  const std::string ref = cloud::installer_referral().value_or("");
  // "1" means standard output; another value is taken as the path of a file to overwrite. Without
  // a referral the output is an empty line or an empty file.
  if (target == "1") {
    std::cout << ref << '\n' << std::flush;
    return;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << ref;  // a failure to write is of no concern
}

// Builds the generated context on a thread with an 8 MiB stack.
const AppContext& generate_context() {
  // Static, so the reference given out stays valid until the process ends. The join below makes
  // the thread's write visible before it is read.
  static std::optional<AppContext> context;
  auto t = spawn(ThreadOptions{std::nullopt, kContextStack}, [] { context = build_app_context(assets::app_assets()); });
  if (!t) fatal("unable to create thread with 8MiB stack");
  t->join();
  if (!context) {
    std::fputs("ravlen: creating the generated context failed\n", stderr);
    end_process(101);
  }
  return *context;
}

// SIGTERM, SIGINT and SIGHUP end the program as the tray's quit does. The
// handler only writes to a pipe; `ravlen-signals` reads it.
int g_signal_pipe[2] = {-1, -1};

void on_exit_signal(int) {
  // A signal handler may call only async-signal-safe functions. write is one; logging and
  // shell.exit are left to the reading thread.
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
}

void watch_exit_signals(platform::Shell& shell) {
  // If the pipe cannot be made, no handler is installed and the signals keep the action they had.
  // O_CLOEXEC closes both ends in programs executed from here.
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  spawn_detached_or_die("ravlen-signals", "spawn signal thread", [&shell] {
    char byte;
    // Blocks until a byte arrives; a read interrupted by a signal is repeated.
    while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    log("ravlen: asked to quit");
    shell.exit(0);
  });
  // The handlers are installed last, when the pipe is open and its reader has been started.
  struct sigaction sa {};
  sa.sa_handler = on_exit_signal;
  sigemptyset(&sa.sa_mask);
  // Lets system calls that support it resume after the handler instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::string test_panic_message() {
  static constexpr std::string_view kText = "Привет равлен";  // 12 two-byte letters and a blank
  // 12 * 2 + 1 = 25 bytes in UTF-8. The message relies on these offsets: the first letter fills
  // bytes 0 and 1, the second bytes 2 and 3.
  static_assert(kText.size() == 25);
  // Cutting at byte 3 lands inside the second letter, bytes 2 to 4.
  return fmt::format("byte index 3 is not a char boundary; it is inside '{}' (bytes 2..4) of `{}`",
                     kText.substr(2, 2), kText);
}

int start(int argc, char** argv, const StartOptions& options) {
  const std::vector<std::string> args(argv, argv + argc);
  // The switches count only as the first argument and are answered before the platform services
  // are installed.
  if (args.size() > 1 && args[1] == "--hold-clipboard") return 0;
  // The update installs a new version only after it answered this.
  if (args.size() > 1 && args[1] == "--version") {
    fmt::print("{}\n", app_config::kVersion);
    return 0;
  }
  platform::os::install_defaults();
  if (options.model) set_model_source(*options.model);
  logf("ravlen: starting {}", app_config::kVersion);

  const bool test_panic = std::getenv("RAVLEN_TEST_PANIC") != nullptr;
  const char* installer_ref = std::getenv("RAVLEN_PRINT_INSTALLER_REF");
  // Two first starts must not both go on: they would write the same files.
  GuardOutcome guard;
  // Both special runs skip the guard, so they do their work even while another instance is
  // running, instead of handing over to it.
  if (!test_panic && !installer_ref) {
    guard = take_guard(args);
    if (guard.exit_code) return *guard.exit_code;
  }

  Settings settings = Settings::load();
  diag::ReportContext report_context = diag::ReportContext::create(
      std::string(app_config::kVersion), app_config::build_id(), settings.install_id.value_or(""));
  std::optional<std::filesystem::path> reports = diag::resolve_reports_folder();
  // Installed before the deliberate stop below, so that stop goes through the hook when a reports
  // folder was found.
  if (reports) diag::install_panic_hook(report_context, *reports);
  if (test_panic) fatal(test_panic_message());
  if (installer_ref) {
    print_installer_ref(installer_ref);
    return 0;
  }

  auto diag_state = std::make_shared<Diag>(report_context, reports);
  sound::SoundSender sound = sound::spawn_sound_thread();
  history::HistoryStore history(history::resolve_folder());
  auto shared = std::make_shared<Shared>(std::move(settings), diag_state, std::move(sound), std::move(history));

  platform::Shell& shell = platform::shell();
  if (guard.primary) {
    guard.primary->serve([shared, &shell](instance::LaunchMessage m) {
      (void)shell.run_on_main([shared, &shell, m = std::move(m)] {
        if (m.startup_id) shell.set_startup_id(*m.startup_id);
        on_second_launch(shared, m.args, m.folder);
      });
    });
  }
  // These workers are registered before the page is attached, so they are in place when its first
  // command arrives.
  set_update_installer([](std::shared_ptr<Shared> s) { update::spawn_update_install(std::move(s)); });
  set_manual_report_worker([](std::shared_ptr<Shared> s) { manual_report_thread_main(shell_diag(std::move(s))); });
  set_history_retry_worker(history_retry_thread_main);

  const AppContext& context = generate_context();
  if (auto ready = shell.prepare(); !ready)
    fatal(fmt::format("failed to build {}: {}", app_config::kProductName, ready.error().text()));
  attach_page(
      shell, context,
      [shared](const std::string&, const std::string& name, const std::string& args_json,
               platform::InvokeReplyPtr reply) { on_page_command(shared, name, args_json, reply); },
      [shared](const std::string& label) { on_window_closed(*shared, label); });
  watch_exit_signals(shell);

  (void)shell.run_on_main([shared, args] { setup(shared, args, program_workers()); });
  // Blocks until the loop ends; the setup queued above runs inside it. The code returned here
  // becomes the exit code of the process.
  const int code = shell.run();
  on_run_event(*shared, RunEvent{RunEvent::Kind::Exit, code});
  end_process(code);
}

}  // namespace ravlen::main
