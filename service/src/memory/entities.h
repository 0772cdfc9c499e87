// The tools and concepts a user works with, recognised in their own words from a fixed catalog.
#pragma once

#include <string>
#include <vector>

namespace tavrin::service {

struct Entity {
  std::string name;
  std::string description;
};

// Names of catalog entities mentioned in the text (whole words, any case), each once, in catalog order.
std::vector<std::string> entities_in(const std::string& text);

// The catalog entry for a name found by entities_in; empty description when unknown.
Entity describe_entity(const std::string& name);

}  // namespace tavrin::service
