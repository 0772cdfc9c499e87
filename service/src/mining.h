// Finding the instructions a user keeps repeating to their agents. Pure functions over the user's turns of
// each session; the store decides which sessions are read and which candidates were already decided.
#pragma once

#include <string>
#include <vector>

namespace tavrin::service {

struct MiningSession {
  std::string source;
  std::vector<std::string> user_turns;
};

struct MinedCandidate {
  std::string id;       // stable for the same wording; may contain "/"
  std::string key;      // the normalised instruction, to match decisions and enforced rules
  std::string rule;     // the instruction as a rule: first letter capitalised, ending with a full stop
  int occurrences = 0;  // sessions it was seen in
  std::string reason;   // the clause after "Because you"
  std::string quote;    // the user's own words, from the first session it was seen in
};

// An instruction as first seen in one session.
struct Instruction {
  std::string key;    // the normalised instruction, to match decisions and enforced rules
  std::string rule;   // the instruction as a rule: first letter capitalised, ending with a full stop
  std::string quote;  // the user's own words
};

// The distinct instructions of one session's user turns, in the order first seen.
std::vector<Instruction> instructions_in(const std::vector<std::string>& user_turns);

// The candidate an instruction seen in `occurrences` sessions makes.
MinedCandidate candidate_for(const Instruction& instruction, int occurrences);

// A sentence that instructs the agent: it starts (after an optional "please") with "always", "never",
// "don't", "do not", "stop" or "please stop". Answers its normalised key, or empty for other sentences.
std::string instruction_key(const std::string& sentence);

// Every instruction seen in the sessions, most repeated first (ties by rule text). Each session counts once
// per instruction however often it repeats it.
std::vector<MinedCandidate> mine_instructions(const std::vector<MiningSession>& sessions);

// Whether a message touches a rule: they share a significant word (four letters or more, not a filler).
bool message_touches_rule(const std::string& message, const std::string& rule);

}  // namespace tavrin::service
