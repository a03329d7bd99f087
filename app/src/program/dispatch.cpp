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

const std::vector<CommandSpec>& command_table() {
  using K = ArgKind;
  static const std::vector<CommandSpec> table = {
      {"get_status", {}, Runs::Main, command_get_status},
      {"start_download", {}, Runs::Main, command_start_download},
      {"open_window", {{"label", K::Text}}, Runs::Main, command_open_window},
      {"open_mic_settings", {}, Runs::Main, command_open_mic_settings},
      {"set_language", {{"lang", K::UiLang}}, Runs::Main, command_set_language},
      {"set_engine", {{"engine", K::Engine}}, Runs::Main, command_set_engine},
      {"set_sound_set", {{"set", K::SoundSet}}, Runs::Main, command_set_sound_set},
      {"set_text_size", {{"size", K::TextSize}}, Runs::Main, command_set_text_size},
      {"set_diag_auto", {{"on", K::Flag}}, Runs::Main, command_set_diag_auto},
      {"set_autostart", {{"on", K::Flag}}, Runs::Main, command_set_autostart},
      {"mac_open", {{"what", K::Text}}, Runs::Main, command_mac_open},
      {"update_install", {}, Runs::Main, command_update_install},
      {"hotkey_capture", {}, Runs::Main, command_hotkey_capture},
      {"hotkey_cancel", {}, Runs::Main, command_hotkey_cancel},
      {"hotkey_set", {{"text", K::Text}}, Runs::Main, command_hotkey_set},
      {"hotkey_reset", {}, Runs::Main, command_hotkey_reset},
      {"set_history_days", {{"days", K::Days}}, Runs::Main, command_set_history_days},
      {"history_list", {}, Runs::Main, command_history_list},
      {"history_delete", {{"id", K::Text}}, Runs::Main, command_history_delete},
      {"history_undo", {{"id", K::Text}}, Runs::Main, command_history_undo},
      {"history_delete_all", {}, Runs::Main, command_history_delete_all},
      {"history_copy", {{"id", K::Text}}, Runs::Main, command_history_copy},
      {"history_play", {{"id", K::Text}}, Runs::Main, command_history_play},
      {"history_retry", {{"id", K::Text}}, Runs::Main, command_history_retry},
      {"problem_send", {{"email", K::Text}, {"text", K::Text}}, Runs::Main, command_problem_send},
      {"problem_close", {}, Runs::Main, command_problem_close},
      {"account_google_cancel", {}, Runs::Main, command_account_google_cancel},
      {"account_send_code", {{"email", K::Text}}, Runs::Pool, command_account_send_code},
      {"account_verify", {{"email", K::Text}, {"code", K::Text}}, Runs::Pool, command_account_verify},
      {"account_refresh", {}, Runs::Pool, command_account_refresh},
      {"account_sign_out", {}, Runs::Pool, command_account_sign_out},
      {"account_google_start", {}, Runs::Pool, command_account_google_start},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

void send_reply(platform::InvokeReply& ch, const Reply& reply) {
  if (reply.ok)
    ch.resolve(json::dump(reply.value));
  else
    ch.reject(json::dump(reply.value));
}

namespace {

// Reads the arguments and runs the handler; an argument that does not read
// rejects the call and the handler does not run.
Reply run_command(const CommandSpec& spec, const std::shared_ptr<Shared>& shared, const json::Json& args) {
  Result<CommandArgs> read = read_command_args(spec.name, spec.args, args);
  if (!read) return Reply::reject_text(read.error().message());
  return spec.handler(shared, *read);
}

}  // namespace

void dispatch(const CommandSpec& spec, const std::shared_ptr<Shared>& shared, const json::Json& args,
              const platform::InvokeReplyPtr& reply) {
  if (spec.runs == Runs::Main) {
    send_reply(*reply, run_command(spec, shared, args));
    return;
  }
  post_to_pool([&spec, shared, args, reply] {
    Reply out;
    try {
      out = run_command(spec, shared, args);
    } catch (const FatalError& e) {
      // The task stopped through the fatal path; the page learns why.
      out = Reply::reject_text(e.what());
    }
    send_reply(*reply, out);
  });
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
  json::Json parsed = args ? std::move(*args) : json::Json::object();
  if (!invoke_handler(shared, name, parsed, reply)) reply->reject(json::dump(json::Json(command_not_found(name))));
}

}  // namespace ravlen::main
