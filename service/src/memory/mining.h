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

// A standing instruction as one session gave it.
struct Instruction {
  std::string key;     // its subject terms, sorted and joined by blanks: wordings of one rule meet on it
  std::string rule;    // a short imperative, first letter capitalised, ending with a full stop
  std::string quote;   // the user's own words
  std::string reason;  // the reason the user gave, or empty
};

struct SeenInstruction {
  std::string session;  // anything that tells sessions apart
  Instruction instruction;
};

struct MinedCandidate {
  std::string id;                        // stable while its first wording stays; may contain "/"
  std::string key;                       // the key of the first wording seen
  std::vector<std::string> member_keys;  // the keys of every wording grouped into it
  std::string rule;                      // the wording given most often (the shortest of a tie)
  int occurrences = 0;                   // sessions it was seen in
  std::string reason;                    // the clause after "Because you"
  std::string quote;                     // the user's own words, from one session
};

// The distinct standing instructions of one session's user turns, in the order first seen.
std::vector<Instruction> instructions_in(const std::vector<std::string>& user_turns);

// Whether two instructions, by their keys, are wordings of one rule.
bool same_instruction(const std::string& key_a, const std::string& key_b);

// Groups instructions (in the order they were seen) into rules, each session counted once per rule; most
// repeated first, ties by rule text.
std::vector<MinedCandidate> group_instructions(const std::vector<SeenInstruction>& seen);

// Every rule seen in the sessions, as group_instructions orders them.
std::vector<MinedCandidate> mine_instructions(const std::vector<MiningSession>& sessions);

}  // namespace tavrin::service
