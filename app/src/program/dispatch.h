#pragma once
// The page's single entry into the program: every call names a command of
// the fixed table below, its arguments are read and checked by the table's
// row, and its handler runs on the main thread ("main") or on the command
// pool ("pool"); the handler's outcome resolves or rejects the call.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ravlen/platform/shell.h"
#include "shell/command.h"
#include "program/command_args.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

enum class Runs : uint8_t { Main, Pool };

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;  // read in this order
  // A Handler runs on the main thread; a PoolHandler's first step runs on
  // the main thread and its work on the command pool.
  std::variant<Handler, PoolHandler> handler;

  Runs runs() const { return handler.index() == 0 ? Runs::Main : Runs::Pool; }
};

// The 32 commands.
const std::vector<CommandSpec>& command_table();
// The row of a name (whole name, exact bytes), or null.
const CommandSpec* find_command(std::string_view name);

// Runs one call when the name is in the table and returns true; the reply is
// then answered (at once for a main command, later for a pool command).
// False leaves the reply to the caller.
bool invoke_handler(const std::shared_ptr<Shared>& shared, std::string_view name, const json::Json& args,
                    const platform::InvokeReplyPtr& reply);

// Runs one call of a row: on the calling thread for a main command; for a
// pool command, its first step on the calling thread and its work as a pool
// task.
void dispatch(const CommandSpec& spec, const std::shared_ptr<Shared>& shared, const json::Json& args,
              const platform::InvokeReplyPtr& reply);

// "Command {} not found".
std::string command_not_found(std::string_view name);

// The bridge's command entry (main thread): arguments as the page sent them,
// unknown names rejected with command_not_found.
void on_page_command(const std::shared_ptr<Shared>& shared, const std::string& name, const std::string& args_json,
                     const platform::InvokeReplyPtr& reply);

// Sends a reply's value over the page's reply channel.
void send_reply(platform::InvokeReply& channel, const Reply& reply);

}  // namespace ravlen::main
