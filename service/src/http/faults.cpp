/*
 * Keeps armed faults in queues and hands them out one at a time. Route failures and delays share
 * one lookup, where the earliest armed match wins; stream faults leave strictly first in, first
 * out. One mutex covers all the state, so the shared lookup has to run under a lock its caller
 * already holds.
 */
#include "http/faults.h"

namespace tavrin::service {
namespace {

template <typename Queue>
auto take_matching(Queue& queue, std::string_view method, std::string_view path)
    -> std::optional<typename Queue::value_type::second_type> {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (!it->first.matches(method, path)) continue;
    auto value = it->second;
    // The value was copied before this erase ends the entry. With remaining at 2, the first take
    // leaves 1 and the second removes it; 0 never enters the countdown, so the entry stays.
    if (it->first.remaining > 0 && --it->first.remaining == 0) queue.erase(it);
    return value;
  }
  return std::nullopt;
}

}  // namespace

bool Faults::Matcher::matches(std::string_view request_method, std::string_view request_path) const {
  if (!method.empty() && method != request_method) return false;
  if (path.empty()) return true;
  if (path.back() == '*') return request_path.starts_with(std::string_view(path).substr(0, path.size() - 1));
  return path == request_path;
}

void Faults::add_stream_fault(StreamFault fault, int count) {
  std::lock_guard lock(mutex_);
  // One copy is queued for each use, so a count of 0 arms nothing here, unlike for failures and
  // delays.
  for (int i = 0; i < count; ++i) stream_faults_.push_back(fault);
}

std::optional<StreamFault> Faults::take_stream_fault() {
  std::lock_guard lock(mutex_);
  if (stream_faults_.empty()) return std::nullopt;
  auto fault = stream_faults_.front();
  stream_faults_.pop_front();
  return fault;
}

void Faults::add_route_failure(std::string method, std::string path, RouteFailure failure, int count) {
  std::lock_guard lock(mutex_);
  failures_.push_back({Matcher{std::move(method), std::move(path), count}, std::move(failure)});
}

std::optional<RouteFailure> Faults::take_route_failure(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  return take_matching(failures_, method, path);
}

void Faults::add_delay(std::string method, std::string path, int64_t ms, int count) {
  std::lock_guard lock(mutex_);
  delays_.push_back({Matcher{std::move(method), std::move(path), count}, ms});
}

std::optional<int64_t> Faults::take_delay(std::string_view method, std::string_view path) {
  std::lock_guard lock(mutex_);
  return take_matching(delays_, method, path);
}

void Faults::stop_after_seq(int64_t seq) {
  std::lock_guard lock(mutex_);
  stop_after_seq_ = seq;
}

bool Faults::should_stop_at(int64_t seq) const {
  std::lock_guard lock(mutex_);
  // Asking does not use the stop point up: with 5 stored, 5 and 6 both answer true until it is
  // replaced or reset.
  return stop_after_seq_ && seq >= *stop_after_seq_;
}

void Faults::reset() {
  std::lock_guard lock(mutex_);
  stream_faults_.clear();
  failures_.clear();
  delays_.clear();
  stop_after_seq_.reset();
}

}  // namespace tavrin::service
