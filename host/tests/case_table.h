// Table tests name each case by its `name` in test listings and failure messages instead of letting
// GoogleTest dump the case's bytes. A test file brings this in with `using testing::PrintTo;` inside its
// own namespace, where GoogleTest's argument-dependent look-up finds it for the file's case types.
#pragma once

#include <concepts>
#include <ostream>
#include <string_view>

namespace tavrin::host::testing {

template <typename Case>
requires requires(const Case& c) {
  { c.name } -> std::convertible_to<std::string_view>;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace tavrin::host::testing
