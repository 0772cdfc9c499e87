/*
 * Holds the table of host commands and the one path by which they run. A request is looked up by
 * name, its arguments are checked against the names the table lists, and then the entry's function
 * calls the session, capture or watch agent code with the shared HostCommandContext. The results,
 * whatever their type, are turned into a CommandResult, and exceptions become failures. The cancel
 * commands work on the same context objects as the commands they end.
 */
#include "core/host_commands.h"

#include <array>

#include "platform/executable_path.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

CommandResult answer(Result<std::string> result) {
  return result ? CommandResult::success(std::move(result.value())) : CommandResult::failure(result.error());
}
CommandResult answer(Result<bool> result) {
  return result ? CommandResult::success(result.value()) : CommandResult::failure(result.error());
}
// A Status carries no value, so success is sent as JSON null.
CommandResult answer(const Status& result) {
  return result ? CommandResult::success(nullptr) : CommandResult::failure(result.error());
}

// Throws when the key is absent or not text. The table's functions can call it without checks
// because refuseRequest has already tested each key they list.
std::string text(const json& args, const char* key) {
  return args.at(key).get<std::string>();
}

// These arrays are named constants because Command keeps only a span: the names must live as long
// as the table.
constexpr std::array<std::string_view, 0> kNoArguments{};
constexpr std::array<std::string_view, 1> kJson{"json"};
constexpr std::array<std::string_view, 2> kReplace{"expectedAccessToken", "json"};
constexpr std::array<std::string_view, 1> kAuthorizeUrl{"authorizeUrl"};
constexpr std::array<std::string_view, 1> kMemoryUrl{"memoryUrl"};
constexpr std::array<std::string_view, 1> kToken{"token"};

// Each name in arguments is required and must hold text. A key that run reads must be listed here,
// or its absence shows up as an exception instead of a clear refusal.
struct Command {
  std::string_view name;
  std::span<const std::string_view> arguments;
  CommandResult (*run)(const json& args, HostCommandContext& context);
};

// How long cancelling waits for the capture to give the port back.
constexpr std::chrono::seconds kCaptureEndWait(2);

const std::array<Command, 12> kCommands{{
    {"read_session", kNoArguments,
     [](const json&, HostCommandContext& c) { return answer(c.sessions.readSession()); }},
    {"store_session", kJson,
     [](const json& a, HostCommandContext& c) { return answer(c.sessions.storeSession(text(a, "json"))); }},
    {"replace_session", kReplace,
     [](const json& a, HostCommandContext& c) {
       return answer(c.sessions.replaceSession(text(a, "expectedAccessToken"), text(a, "json")));
     }},
    {"clear_session", kNoArguments,
     [](const json&, HostCommandContext& c) { return answer(c.sessions.clearSession()); }},
    {"read_auth_token", kNoArguments,
     [](const json&, HostCommandContext& c) { return answer(readAuthToken(c.profileFolder)); }},
    {"oauth_capture_code", kAuthorizeUrl,
     [](const json& a, HostCommandContext& c) {
       // Passing c.captures lets another thread end this wait: cancel_oauth_capture and the
       // router's cancels act on the same object.
       return answer(captureLoginCallback(text(a, "authorizeUrl"), c.captureOptions, &c.captures));
     }},
    {"cancel_oauth_capture", kNoArguments,
     [](const json&, HostCommandContext& c) {
       // This may hold its pool thread for up to the two seconds above, while the router cancels
       // with 0 ms from the main loop, which must not wait.
       c.captures.cancel(kCaptureEndWait);
       return CommandResult::success(nullptr);
     }},
    {"watch_daemon_status", kNoArguments,
     [](const json&, HostCommandContext& c) {
       return answer(runWatchAgent(kWatchStatusOption, std::nullopt, c.executablePath));
     }},
    {"install_watch_daemon", kMemoryUrl,
     [](const json& a, HostCommandContext& c) {
       // The agent sends the user's coding sessions to this address with the user's credential: it
       // must be the service the application itself may talk to.
       const std::string memoryUrl = text(a, "memoryUrl");
       // The check comes before the install, so a refused address starts nothing.
       if (!isAddressAllowed(memoryUrl, c.serviceOrigins)) {
         return CommandResult::failure(std::string(kServiceAddressNotPermitted) + memoryUrl);
       }
       return answer(installWatchAgent(memoryUrl, c.executablePath, c.installs));
     }},
    {"cancel_watch_daemon_install", kNoArguments,
     [](const json&, HostCommandContext& c) {
       c.installs.cancel();
       return CommandResult::success(nullptr);
     }},
    {"uninstall_watch_daemon", kNoArguments,
     [](const json&, HostCommandContext& c) {
       return answer(runWatchAgent(kWatchUninstallOption, std::nullopt, c.executablePath));
     }},
    {"store_daemon_credential", kToken,
     [](const json& a, HostCommandContext& c) {
       return answer(storeDaemonCredential(text(a, "token"), c.profileFolder));
     }},
}};

// The pointer leads into the constant table and stays valid for the whole run; null means an
// unknown name.
const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

HostCommandContext& defaultHostCommandContext() {
  // Built on the first call and shared by all later ones, so captures and installs started through
  // it can be cancelled through it.
  static HostCommandContext context(profileFolder, executablePath);
  return context;
}

// nullopt means no such command, while an empty span means a command that takes no arguments.
std::optional<std::span<const std::string_view>> commandArguments(std::string_view name) {
  const Command* command = findCommand(name);
  if (command == nullptr) return std::nullopt;
  return command->arguments;
}

// Returns the refusal text, or nullopt when the command may run. Arguments are tested in table
// order and the first problem is reported: replace_session with only "json" answers "Host command
// replace_session is missing the argument expectedAccessToken". Members the table does not list
// are ignored.
std::optional<std::string> refuseRequest(std::string_view name, const json& args) {
  const Command* command = findCommand(name);
  if (command == nullptr) return "Unknown host command: " + std::string(name);
  std::string quoted = "Host command " + std::string(name);
  // Commands without arguments may be sent with no object at all.
  if (!args.is_object() && !(args.is_null() && command->arguments.empty())) {
    return quoted + " takes a JSON object of arguments";
  }
  for (std::string_view key : command->arguments) {
    auto member = args.find(key);
    if (member == args.end()) return quoted + " is missing the argument " + std::string(key);
    if (!member->is_string()) return quoted + " needs a JSON text for the argument " + std::string(key);
  }
  return std::nullopt;
}

CommandResult runHostCommand(std::string_view name, const json& args) {
  return runHostCommand(name, args, defaultHostCommandContext());
}

// Checks the request itself, even though the router has done so, because it can also be called
// directly; the check also guarantees that findCommand is not null on the next line. Exceptions
// from a command are turned into failures here because the pool drops whatever escapes a task, and
// the page would then get no answer.
CommandResult runHostCommand(std::string_view name, const json& args, HostCommandContext& context) {
  try {
    if (auto refusal = refuseRequest(name, args)) return CommandResult::failure(std::move(*refusal));
    return findCommand(name)->run(args, context);
  } catch (const std::exception& error) {
    return CommandResult::failure("Host command " + std::string(name) + " failed: " + error.what());
  } catch (...) {
    return CommandResult::failure("Host command " + std::string(name) + " failed");
  }
}

}  // namespace tavrin::host
