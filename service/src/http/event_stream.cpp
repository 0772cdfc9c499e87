/*
 * Turns values and comments into whole server-sent event frames and passes back the sink's result,
 * so a step learns when a write failed.
 */
#include "http/event_stream.h"

#include <string>

#include "chat/run_frames.h"

namespace tavrin::service {

bool EventWriter::event(const nlohmann::json& data) {
  const std::string frame = sse_event(data);
  return sink_.write(frame.data(), frame.size());
}

bool EventWriter::comment(std::string_view text) {
  const std::string line = ": " + std::string(text) + "\n\n";
  return sink_.write(line.data(), line.size());
}

}  // namespace tavrin::service
