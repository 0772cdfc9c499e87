// Reading a user's message for standing instructions: how the agent should work from now on ("always run
// the tests", "use pnpm, not npm", "we write tests with vitest"), as opposed to a request about the task at
// hand, a reaction ("never mind"), a question, quoted or pasted text, or code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::service {

struct ParsedInstruction {
  std::string rule;                // a short imperative, first letter capitalised, ending with a full stop
  std::string reason;              // the user's own reason ("CI deploys main"), or empty
  std::string quote;               // the sentence as the user wrote it
  std::vector<std::string> terms;  // what it is about (see rule_terms.h); never empty
};

// The standing instructions a sentence gives, in order (a sentence may start with a request and end with
// one: "Fix the login, and from now on always run the tests").
std::vector<ParsedInstruction> standing_instructions(std::string_view sentence);

}  // namespace tavrin::service
