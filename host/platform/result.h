// Errors as values across the host's module edges: a value, or one failure (a human-readable text
// unless a module needs more to compose its own text). Both are built by name: `success(value)` (or
// Result<T>::success) and Result<T>::failure(text). Nothing else converts into a Result, so
// `return "Could not read " + path;` in a function answering Result<std::string> does not compile
// instead of passing as a success.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrin::host {

// A success on its way into a Result, named where it is made: `return success(path);`.
template <class T>
struct Success {
  T value;
};
template <class T>
Success<std::decay_t<T>> success(T&& value) {
  return {std::forward<T>(value)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  template <class U>
  requires std::is_constructible_v<T, U&&> Result(Success<U> made)
      : state_(std::in_place_index<0>, std::move(made.value)) {}
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const E& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> tag, U&& held) : state_(tag, std::forward<U>(held)) {}

  std::variant<T, E> state_;
};

// For operations whose success carries nothing.
using Status = Result<std::monostate>;
inline Status succeeded() {
  return success(std::monostate{});
}

}  // namespace tavrin::host
