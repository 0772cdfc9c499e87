// A window port without a window: main-loop tasks queue until the test runs them, scripts are kept,
// and the page's identity is whatever the test says.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_router.h"

namespace tavrin::host::testing {

class FakeWindowPort final : public WindowPort {
 public:
  void runOnMainLoop(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void runScript(const std::string& script) override { scripts.push_back(script); }
  bool pageIsOwn() const override { return own; }

  // Runs the queued tasks, as one turn of the main loop would.
  void runQueued() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  bool own = true;
  std::vector<std::string> scripts;

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// The key the router hands to the page script, read the way that script carries it.
inline std::string pageKey(const CommandRouter& router) {
  const std::string script = router.pageScript("null");
  const std::string marker = "const key = '";
  const std::size_t start = script.find(marker) + marker.size();
  return script.substr(start, script.find('\'', start) - start);
}

// Sends one message and turns the fake main loop until its answer text arrives (nullopt: none
// within the wait).
inline std::optional<std::string> answerTo(CommandRouter& router, FakeWindowPort& port,
                                           const std::string& message,
                                           std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  auto answer = std::make_shared<std::optional<std::string>>();
  router.receive(message, [answer](std::string text) { *answer = std::move(text); });
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!*answer && std::chrono::steady_clock::now() < deadline) {
    port.runQueued();
    if (!*answer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return *answer;
}

}  // namespace tavrin::host::testing
