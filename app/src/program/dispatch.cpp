/*
 * Carries a page's call from its name and JSON text to a single answer on the reply channel.
 * on_page_command parses the text, invoke_handler finds the row, and dispatch reads the arguments
 * before any handler runs. A main command is answered before dispatch returns; a pool command does
 * its first step there and leaves the rest to a pool task, which answers later. Rejections,
 * whether for an unknown name, a bad argument or a failure, travel as JSON strings.
 */
#include "program/dispatch.h"

#include "account/commands.h"
#include "diag/commands.h"
#include "history/commands.h"
#include "program/command_pool.h"
#include "program/commands.h"

namespace ravlen::main {

Reply not_available(std::string_view command) {
  return Reply::reject_text(fmt::format("command {} is not available yet", command));
}

// Built on the first call and kept until the process ends, so the row pointers from find_command
// stay valid. The type of the function in a row selects the variant's alternative and thereby
// where the command runs. Argument keys must match what the handler asks CommandArgs for.
const std::vector<CommandSpec>& command_table() {
  using K = ArgKind;
  static const std::vector<CommandSpec> table = {
      {"get_status", {}, command_get_status},
      {"start_download", {}, command_start_download},
      {"open_window", {{"label", K::Text}}, command_open_window},
      {"open_mic_settings", {}, command_open_mic_settings},
      {"set_language", {{"lang", K::UiLang}}, command_set_language},
      {"set_engine", {{"engine", K::Engine}}, command_set_engine},
      {"set_sound_set", {{"set", K::SoundSet}}, command_set_sound_set},
      {"set_text_size", {{"size", K::TextSize}}, command_set_text_size},
      {"set_diag_auto", {{"on", K::Flag}}, command_set_diag_auto},
      {"set_autostart", {{"on", K::Flag}}, command_set_autostart},
      {"mac_open", {{"what", K::Text}}, command_mac_open},
      {"update_install", {}, command_update_install},
      {"hotkey_capture", {}, command_hotkey_capture},
      {"hotkey_cancel", {}, command_hotkey_cancel},
      {"hotkey_set", {{"text", K::Text}}, command_hotkey_set},
      {"hotkey_reset", {}, command_hotkey_reset},
      {"set_history_days", {{"days", K::Days}}, command_set_history_days},
      {"history_list", {}, command_history_list},
      {"history_delete", {{"id", K::Text}}, command_history_delete},
      {"history_undo", {{"id", K::Text}}, command_history_undo},
      {"history_delete_all", {}, command_history_delete_all},
      {"history_copy", {{"id", K::Text}}, command_history_copy},
      {"history_play", {{"id", K::Text}}, command_history_play},
      {"history_retry", {{"id", K::Text}}, command_history_retry},
      {"problem_send", {{"email", K::Text}, {"text", K::Text}}, command_problem_send},
      {"problem_close", {}, command_problem_close},
      {"account_google_cancel", {}, command_account_google_cancel},
      {"account_send_code", {{"email", K::Text}}, command_account_send_code},
      {"account_verify", {{"email", K::Text}, {"code", K::Text}}, command_account_verify},
      {"account_refresh", {}, command_account_refresh},
      {"account_sign_out", {}, command_account_sign_out},
      {"account_google_start", {}, command_account_google_start},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

// Both outcomes are sent as JSON text, so a rejection message arrives as a quoted string.
void send_reply(platform::InvokeReply& ch, const Reply& reply) {
  if (reply.ok)
    ch.resolve(json::dump(reply.value));
  else
    ch.reject(json::dump(reply.value));
}

namespace {

// A pool command's reply once its work ran; a stop through the fatal path
// rejects with the failure's text.
Reply run_work(const PoolWork& work) {
  // The failure has to be caught here: the pool thread also catches FatalError but only moves on
  // to its next task, and the page's call would stay unanswered.
  try {
    return work();
  } catch (const FatalError& e) {
    return Reply::reject_text(e.what());
  }
}

}  // namespace

void dispatch(const CommandSpec& spec, const std::shared_ptr<Shared>& shared, const json::Json& args,
              const platform::InvokeReplyPtr& reply) {
  // An argument that does not read rejects the call and the handler does not run.
  Result<CommandArgs> read = read_command_args(spec.name, spec.args, args);
  if (!read) return send_reply(*reply, Reply::reject_text(read.error().message()));
  if (const Handler* handler = std::get_if<Handler>(&spec.handler)) return send_reply(*reply, (*handler)(shared, *read));
  PoolWork work;
  try {
    // The first step runs on the calling thread and may use the arguments just read. They are
    // local to this call, so the returned work must own whatever it still needs when it runs
    // later.
    work = std::get<PoolHandler>(spec.handler)(shared, *read);
  } catch (const FatalError& e) {
    return send_reply(*reply, Reply::reject_text(e.what()));
  }
  // The task takes its own copy of the reply pointer, because the answer is sent after this
  // function has returned.
  post_to_pool([work = std::move(work), reply] { send_reply(*reply, run_work(work)); });
}

bool invoke_handler(const std::shared_ptr<Shared>& shared, std::string_view name, const json::Json& args,
                    const platform::InvokeReplyPtr& reply) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return false;
  dispatch(*spec, shared, args, reply);
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

void on_page_command(const std::shared_ptr<Shared>& shared, const std::string& name, const std::string& args_json,
                     const platform::InvokeReplyPtr& reply) {
  // The shell hands over the arguments as the page gave them; text that is
  // not JSON reads like a call without arguments.
  Result<json::Json> args = json::parse_strict(args_json);
  // With an empty object a command without arguments, such as get_status, still runs, while
  // hotkey_set is rejected for its missing key.
  json::Json parsed = args ? std::move(*args) : json::Json::object();
  if (!invoke_handler(shared, name, parsed, reply)) reply->reject(json::dump(json::Json(command_not_found(name))));
}

}  // namespace ravlen::main
