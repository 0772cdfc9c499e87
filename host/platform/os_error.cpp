/*
 * Builds the message-and-code text; a bare number is looked up as an errno, an error_code in its
 * own category.
 */
#include "platform/os_error.h"

namespace tavrin::host {

std::string osErrorText(int errorNumber) {
  return std::generic_category().message(errorNumber) + " (os error " + std::to_string(errorNumber) + ")";
}

std::string osErrorText(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace tavrin::host
