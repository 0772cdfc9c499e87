#include "app/main_loop.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tavrin::host {
namespace {

std::atomic<bool> loopEnded{false};
std::atomic<std::thread::id> loopThread{};

using Task = std::function<void()>;

}  // namespace

void runOnMainLoop(Task task) {
  if (loopEnded.load()) return;
  auto owned = std::make_unique<Task>(std::move(task));
  // GLib owns the task from here and frees it through the destroy notify once it has run.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (loopEnded.load()) return G_SOURCE_REMOVE;
        try {
          (*static_cast<Task*>(data))();
        } catch (...) {
          // Nothing may unwind into GLib; the task's own answer path has failed and there is no
          // one left to tell.
        }
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { delete static_cast<Task*>(data); });
}

void markMainLoopEnded() {
  loopEnded.store(true);
}

void claimMainLoopThread() {
  loopThread.store(std::this_thread::get_id());
}

bool onMainLoopThread() {
  const std::thread::id owner = loopThread.load();
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void mainLoopMisuse() {
  std::fputs("tavrin: a main-loop-only function was called from another thread\n", stderr);
  std::abort();
}

void runMainLoop() {
  assertOnMainLoop();
  gtk_main();
  markMainLoopEnded();
}

}  // namespace tavrin::host
