/*
 * Registers handlers by name in a facility table; each answers through a reply callback. Checks
 * and installs go to the update facility, whose own callbacks send the reply. Download progress
 * takes a second path: a sink gathers chunks and posts tasks to the window's main loop, where they
 * become script events for the page.
 */
#include "core/update_commands.h"

#include <atomic>

#include "platform/update_install.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

json offerJson(const FoundUpdate& found) {
  const auto& offer = found.offer;
  // Absent notes and dates are sent as null, so the page finds the same five keys each time.
  return {{"id", found.id},
          {"version", offer.version},
          {"currentVersion", offer.currentVersion},
          {"notes", offer.notes ? json(*offer.notes) : json(nullptr)},
          {"pubDate", offer.pubDate ? json(*offer.pubDate) : json(nullptr)}};
}

// Chunks arrive far faster than the page needs to hear of them: they are summed while a report is
// on its way to the main loop, and every report keeps its place in the download's order.
struct ProgressRelay {
  std::string id;
  std::shared_ptr<WindowPort> window;

  void emit(const json& payload) { window->runScript(hostEventScript(kUpdateProgressEvent, payload)); }
  std::atomic<std::uint64_t> pending{0};
  std::atomic<bool> queued{false};

  void flush() {
    // The exchange takes the sum and resets it in one step, so bytes added meanwhile stay for the
    // next report. A zero sum sends nothing.
    if (const auto bytes = pending.exchange(0); bytes > 0)
      emit({{"id", id}, {"event", "Progress"}, {"chunkLength", bytes}});
  }
};

ProgressSink relayTo(const std::string& id, std::shared_ptr<WindowPort> window) {
  auto relay = std::make_shared<ProgressRelay>();
  relay->id = id;
  relay->window = std::move(window);
  // The sink and the tasks it posts share the relay, which keeps it alive until the last of them
  // is gone.
  return [relay](const UpdateProgress& progress) {
    switch (progress.kind) {
      case UpdateProgress::Kind::Started:
        relay->window->runOnMainLoop([relay, length = progress.contentLength] {
          relay->emit({{"id", relay->id},
                       {"event", "Started"},
                       {"contentLength", length ? json(*length) : json(nullptr)}});
        });
        break;
      case UpdateProgress::Kind::Progress:
        // Bytes are added before the flag is tested, so a task already queued will find them.
        // Three chunks of 1000 arriving before the main loop runs give one event with 3000.
        relay->pending += progress.chunkLength;
        if (!relay->queued.exchange(true)) {
          relay->window->runOnMainLoop([relay] {
            // Cleared before the sum is taken: a chunk landing in between may queue a spare task,
            // but its bytes are not left without one.
            relay->queued = false;
            relay->flush();
          });
        }
        break;
      case UpdateProgress::Kind::Finished:
        relay->window->runOnMainLoop([relay] {
          relay->flush();
          relay->emit({{"id", relay->id}, {"event", "Finished"}});
        });
        break;
    }
  };
}

}  // namespace

void addUpdateCommands(FacilityTable& table, std::shared_ptr<UpdateFacility> facility,
                       std::shared_ptr<WindowPort> window) {
  table["updater:check"] = [facility](const json&, Reply reply) {
    facility->check([reply](Result<std::optional<FoundUpdate>> checked) {
      if (!checked) return reply(CommandResult::failure(checked.error()));
      reply(checked.value() ? CommandResult::success(offerJson(*checked.value()))
                            : CommandResult::success(nullptr));
    });
  };
  table["updater:settle"] = [facility](const json&, Reply reply) {
    auto version = facility->takeInstalledVersion();
    reply(CommandResult::success(version ? json(*version) : json(nullptr)));
  };
  table["updater:install"] = [facility, window](const json& args, Reply reply) {
    // The object test comes first and contains before the lookup, because reading a missing key of
    // a const json is undefined.
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) {
      reply(CommandResult::failure("Malformed update request"));
      return;
    }
    const std::string id = args["id"].get<std::string>();
    facility->downloadAndInstall(id, relayTo(id, window), [reply](Status installed) {
      reply(installed ? CommandResult::success(nullptr) : CommandResult::failure(installed.error()));
    });
  };
}

void addProcessCommands(FacilityTable& table, std::filesystem::path executable,
                        std::vector<std::string> arguments, std::function<void()> quit) {
  table["process:restart"] = [executable = std::move(executable), arguments = std::move(arguments),
                              quit = std::move(quit)](const json&, Reply reply) {
    auto started = startAgain(executable, arguments);
    if (!started) {
      reply(CommandResult::failure(started.error()));
      return;
    }
    // The reply goes out before quit ends the process; a failed start returns earlier and leaves
    // this one running.
    reply(CommandResult::success(nullptr));
    quit();
  };
}

}  // namespace tavrin::host
