// Holding a planned reply to the user's enforced rules: each rule is checked on its own key terms (with
// word boundaries and simple inflections, see rule_terms.h) against the request and the planned reply,
// and a rule that applies shapes what the reply says.
#pragma once

#include <string>
#include <vector>

namespace tavrin::service {

// Whether an enforced rule bears on this request and its planned reply: a tool or name the rule is about
// is mentioned, or something of the same kind ("install" for a rule about pnpm), or two of its terms are.
bool rule_applies(const std::string& rule, const std::string& request, const std::string& planned_reply);

// What the reply says to keep to a rule that applies: "I'll use pnpm, not npm: `pnpm add lodash`.",
// "I won't push straight to main."
std::string keeping_to(const std::string& rule, const std::string& request);

// The visible note and the sentences keeping to each rule that applies, or empty when none does.
std::string enforcement_note(const std::vector<std::string>& rules, const std::string& request,
                             const std::string& planned_reply);

}  // namespace tavrin::service
