#include "app/main_loop.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

namespace tavrin::host {
namespace {

std::atomic<bool> loopEnded{false};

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

void runMainLoop() {
  gtk_main();
  markMainLoopEnded();
}

}  // namespace tavrin::host
