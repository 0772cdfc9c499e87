// Files that hold sign-in secrets are open to their owner alone: on Windows that is a protected
// access list with a single entry for the current user, so nothing is inherited from the folder.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/result.h"

namespace tavrin::host {

// The current user's security identifier, as bytes.
Result<std::vector<unsigned char>> currentUserSid();

// Security attributes to create a file with; the memory they point into lives as long as this.
class OwnerOnlyAttributes {
 public:
  static Result<OwnerOnlyAttributes> make();
  // Filled here rather than in make(): the descriptor moves with this object, the lists it points
  // to stay where they are.
  SECURITY_ATTRIBUTES* get() {
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
  }

 private:
  std::vector<unsigned char> sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tavrin::host
