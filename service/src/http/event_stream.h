// Serving a server-sent event stream one step at a time. Every stream of the service goes through here,
// and its steps see only the writer: events, heartbeats and the end, nothing of the HTTP layer below.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

namespace tavrin::service {

// What one step of a stream did: keep going, end the stream cleanly, or drop the connection.
enum class Step { kContinue, kDone, kAbort };

// What a step may write. Each write answers false once the client went away.
class EventWriter {
 public:
  explicit EventWriter(httplib::DataSink& sink) : sink_(sink) {}
  // One event: its data line holds the value as compact JSON.
  bool event(const nlohmann::json& data);
  // A comment line, which readers skip: says the stream is open, or keeps a quiet one alive.
  bool comment(std::string_view text);
  bool heartbeat() { return comment("keep-alive"); }
  // Whether the client is still there, without writing anything.
  bool client_present() const { return !sink_.is_writable || sink_.is_writable(); }

 private:
  httplib::DataSink& sink_;
};

// Answers with an event stream; `step(writer)` writes whatever is due and says how to go on.
template <class StepFn>
void serve_event_stream(httplib::Response& res, StepFn step) {
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream",
                                   [step = std::move(step)](size_t, httplib::DataSink& sink) mutable {
                                     EventWriter writer(sink);
                                     switch (step(writer)) {
                                       case Step::kContinue:
                                         return true;
                                       case Step::kDone:
                                         sink.done();
                                         return true;
                                       case Step::kAbort:
                                         return false;
                                     }
                                     return false;
                                   });
}

}  // namespace tavrin::service
