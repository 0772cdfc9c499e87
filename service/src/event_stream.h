// Serving a server-sent event stream one step at a time.
#pragma once

#include <httplib.h>

#include <utility>

namespace tavrin::service {

// What one step of a stream did: keep going, end the stream cleanly, or drop the connection.
enum class Step { kContinue, kDone, kAbort };

// Answers with an event stream; `step(sink)` writes whatever is due and says how to go on.
template <class StepFn>
void serve_event_stream(httplib::Response& res, StepFn step) {
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream",
                                   [step = std::move(step)](size_t, httplib::DataSink& sink) mutable {
                                     switch (step(sink)) {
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
