// The user's memory: imported conversations, what was distilled from them (instructions and entities),
// the decisions on mined rules and the rules enforced on every run.
//
// Distillation is simulated: each conversation an import adds or changes becomes "digested" at a moment
// spread over a short window after the import, so progress screens see the counts grow; the store mines
// only digested conversations, and mining runs while any conversation is still waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memory/import_receipts.h"
#include "memory/ingest_parsers.h"
#include "memory/mining.h"
#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct ImportCounts {
  int inserted = 0;
  int updated = 0;
  int unchanged = 0;
};

struct SourceCount {
  std::string source;
  int64_t count = 0;
};

struct ProfileSummary {
  bool ready = false;
  int64_t conversations = 0;
  int64_t digested = 0;
  std::vector<SourceCount> sources;
  std::vector<std::string> entities;  // names, catalog order of first appearance
};

struct EnforcedRule {
  std::string rule;
  std::string reason;  // may be empty
  std::string source;  // may be empty
};

struct RulesSummary {
  std::vector<MinedCandidate> rules;     // seen in at least kConfirmedOccurrences sessions
  std::vector<MinedCandidate> emerging;  // seen once or twice
  std::vector<EnforcedRule> enforced;
  bool mining = false;
};

inline constexpr int kConfirmedOccurrences = 3;
inline constexpr int64_t kDefaultDigestWindowMs = 3000;

enum class RuleDecision { kAccept, kDismiss };

class MemoryStore {
 public:
  MemoryStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // Takes in an export's conversations under a source: new ones are inserted, changed ones replaced, the
  // rest left as they are. Counts by the export's own conversation ids, so the same export twice adds
  // nothing. Writes in short transactions, so a large import never holds the database for long.
  ImportCounts import(const std::string& user_id, const std::string& source,
                      const std::vector<ImportedConversation>& conversations);

  ProfileSummary profile(const std::string& user_id);
  RulesSummary rules(const std::string& user_id);

  // Accepting enforces the mined rule; both keep it out of later snapshots. False for an unknown id.
  bool decide(const std::string& user_id, const std::string& rule_id, RuleDecision decision);

  // Enforces a rule unless the same wording is enforced already; answers whether it stored one.
  bool add_enforced(const std::string& user_id, const std::string& rule, const std::string& reason,
                    const std::string& source);
  // Removes the enforced entry with this text (or this wording of it); answers how many.
  int64_t remove_enforced(const std::string& user_id, const std::string& rule);
  std::vector<EnforcedRule> enforced(const std::string& user_id);
  // Just the rule texts, for the assistant's context.
  std::vector<std::string> enforced_texts(const std::string& user_id);

  // What became of each named import upload (for a client whose answer timed out).
  ImportReceipts receipts;

  // How long the distillation of the next imports takes (a test control slows it down).
  void set_digest_window_ms(int64_t ms) { digest_window_ms_ = ms; }

 private:
  std::vector<EnforcedRule> enforced(const Connection& sql, const std::string& user_id);
  bool insert_enforced(const Connection& sql, const std::string& user_id, const std::string& rule,
                       const std::string& reason, const std::string& source);

  Database& db_;
  Clock clock_;
  std::atomic<int64_t> digest_window_ms_{kDefaultDigestWindowMs};
};

}  // namespace tavrin::service
