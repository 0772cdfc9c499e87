// Errors as values across the host's module edges: a value, or one failure (a human-readable text
// unless a module needs more to compose its own text).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tavrin::host {

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result success(T value) { return Result(std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I>
  Result(std::in_place_index_t<I> tag, E error) : state_(tag, std::move(error)) {}

  std::variant<T, E> state_;
};

// For operations whose success carries nothing.
using Status = Result<std::monostate>;
inline Status succeeded() {
  return Status(std::monostate{});
}

}  // namespace tavrin::host
