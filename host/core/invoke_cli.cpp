/*
 * Turns a command line into one host command call and one line of JSON, with an exit code to
 * match. The shorter overload builds a live context and hands over to the other, which checks the
 * argument count, parses the optional JSON, runs the command and prints through a shared helper.
 */
#include "core/invoke_cli.h"

#include "platform/executable_path.h"
#include "platform/profile_folder.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

int print(std::ostream& out, const char* key, json value, int exitCode) {
  json line;
  line[key] = std::move(value);
  // Replacing invalid UTF-8 keeps the line printable whatever a command answered.
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  return exitCode;
}

}  // namespace

int runInvokeCli(int argc, char** argv, std::ostream& out) {
  HostCommandContext context(profileFolder, executablePath);
  return runInvokeCli(argc, argv, out, context);
}

int runInvokeCli(int argc, char** argv, std::ostream& out, HostCommandContext& context) {
  if (argc < 3 || argc > 4) return print(out, "error", "Usage: tavrin invoke NAME [JSON]", 1);
  json args;  // null: no argument object
  if (argc == 4) {
    // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
    args = json::parse(argv[3], nullptr, false);
    if (args.is_discarded()) return print(out, "error", "The arguments are not valid JSON", 1);
  }
  CommandResult result = runHostCommand(argv[2], args, context);
  return result.ok() ? print(out, "ok", std::move(result.value()), 0)
                     : print(out, "error", result.error(), 1);
}

}  // namespace tavrin::host
