/*
 * Assembles the start-up description of the application on a short-lived thread and waits for it,
 * so nothing runs concurrently. The worker leaves its result in a local struct, which is read only
 * after the join. A failure to build comes back with a general prefix ahead of its own text.
 */
#include "app/host_context.h"

#include <pthread.h>

#include <optional>

#include "app/version/running_version.h"
#include "build_settings.h"
#include "core/content_lookup.h"

namespace tavrin::host {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

Result<HostContext> buildContext() {
  HostContext context;
  context.productName = settings::kProductName;
  context.version = runningVersion();
  context.identifier = settings::kIdentifier;
  auto origins = configuredAllowedOrigins();
  if (!origins) return Result<HostContext>::failure(origins.error());
  context.httpOrigins = std::move(origins.value());
  context.content = contentEntries();
  // The entry found is discarded: the lookup only proves that the start page can be served, so a
  // bad table stops the start-up here.
  if (!serveContent(context.content, context.window.content)) {
    return Result<HostContext>::failure("the content table holds no usable index.html");
  }
  return success(std::move(context));
}

}  // namespace

Result<HostContext> materialiseHostContext() {
  struct Work {
    std::optional<Result<HostContext>> result;
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread{};
  const int created = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        static_cast<Work*>(arg)->result = buildContext();
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (created != 0) return Result<HostContext>::failure("unable to create thread with 8MiB stack");
  // The worker writes into work on this stack frame, so the join has to come before work is read
  // or goes out of scope.
  pthread_join(thread, nullptr);
  if (!work.result || !work.result->ok()) {
    return Result<HostContext>::failure("failed to create the generated application context" +
                                        (work.result ? ": " + work.result->error() : std::string()));
  }
  return std::move(*work.result);
}

}  // namespace tavrin::host
