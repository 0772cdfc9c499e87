/*
 * Stores imported conversations together with the entities and standing instructions found in
 * them, and serves profiles, candidate rules and enforced rules from those tables. Everything is
 * extracted at import, but each conversation carries a digested_ms, usually in the future, and the
 * readers count its findings only once the clock reaches it. Candidate rules are regrouped from
 * the stored instructions on each read, minus those already decided or enforced. A decision
 * therefore looks its candidate up in a fresh read, then records the outcome and, on acceptance,
 * the enforced rule in one transaction.
 */
#include "memory/memory_store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "chat/run_frames.h"
#include "memory/entities.h"
#include "memory/rule_text.h"

namespace tavrin::service {
namespace {

// Caps only the candidates that are still short of kConfirmedOccurrences; confirmed rules are
// returned without a limit.
constexpr size_t kEmergingLimit = 10;
// How long one transaction of an import may hold the database, and the pause that lets waiting
// requests take it before the next.
constexpr auto kImportBatchTime = std::chrono::milliseconds(20);
constexpr auto kImportPause = std::chrono::milliseconds(1);

// Keeps only turns whose role is exactly "user", so wording from any other role can't become one
// of the user's rules.
std::vector<std::string> user_turns(const ImportedConversation& conversation) {
  std::vector<std::string> turns;
  for (const auto& turn : conversation.turns) {
    if (turn.role == "user") turns.push_back(turn.text);
  }
  return turns;
}

// Reads turns of every role, unlike user_turns. The set only detects repeats; the vector keeps the
// names in order of first appearance, which a set would lose.
std::vector<std::string> conversation_entities(const ImportedConversation& conversation) {
  std::set<std::string> seen;
  std::vector<std::string> names;
  for (const auto& turn : conversation.turns) {
    for (auto& name : entities_in(turn.text)) {
      // The insert copies the name into the set before it is moved into the vector, so this order
      // matters: moving first would leave nothing to compare later names with.
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

// Replaces the instructions stored for one conversation. It must run in the same transaction as
// the write of the conversation's own row, so that a reader never sees new text paired with old
// rules.
void write_distillation(const Connection& sql, const std::string& user_id, const std::string& source,
                        const ImportedConversation& conversation) {
  // Clearing first keeps a re-import from doubling the rows, and drops instructions that the
  // changed conversation no longer contains.
  sql.run("DELETE FROM conversation_instructions WHERE user_id = ? AND source = ? AND external_id = ?",
          user_id, source, conversation.id);
  int64_t position = 0;
  for (const auto& instruction : instructions_in(user_turns(conversation))) {
    sql.run(
        "INSERT INTO conversation_instructions (user_id, source, external_id, rule_key, rule, quote, "
        "reason, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        user_id, source, conversation.id, instruction.key, instruction.rule, instruction.quote,
        instruction.reason, position++);
  }
}

}  // namespace

// Conversations are matched by user, source and id: a new one is inserted, a changed digest
// updates the row, and an equal digest leaves it as it was. An id repeated within one import finds
// the row its earlier copy wrote, so it counts as unchanged or updated, not inserted twice.
ImportCounts MemoryStore::import(const std::string& user_id, const std::string& source,
                                 const std::vector<ImportedConversation>& conversations) {
  // The clock and the window are read once, so all batches of this import share one start time and
  // one spread, however long the import takes.
  const int64_t now = clock_();
  const int64_t window = digest_window_ms_.load();
  const auto total = static_cast<int64_t>(std::max<size_t>(conversations.size(), 1));
  // What does not need the database is worked out before taking the lock.
  struct Prepared {
    std::string digest;
    std::string entities;
  };
  // Runs parallel to conversations: entry i belongs to conversation i, and the batch loop uses the
  // same index for both.
  std::vector<Prepared> prepared;
  prepared.reserve(conversations.size());
  for (const auto& conversation : conversations) {
    prepared.push_back({conversation_digest(conversation), stored_json(conversation_entities(conversation))});
  }

  ImportCounts counts;
  // Lives outside the transaction callback because it carries the position from one batch to the
  // next.
  size_t next = 0;
  while (next < conversations.size()) {
    // One short transaction at a time, so a large import lets every other request through between them.
    if (next > 0) std::this_thread::sleep_for(kImportPause);
    db_.write([&](const Connection& sql) {
      const auto started = std::chrono::steady_clock::now();
      // Testing the time after the work guarantees at least one conversation per transaction, so
      // the import advances even when a single one takes longer than the limit. At 8 ms each, a
      // batch ends after the third, at 24 ms.
      do {
        const auto& conversation = conversations[next];
        const auto& [digest, entities] = prepared[next];
        // Advanced before the unchanged check, whose continue jumps straight to the loop
        // condition; advancing later would repeat the same conversation. It also makes next a
        // count starting at 1 in the digested_ms formula below.
        ++next;
        auto existing = sql.query(
            "SELECT digest FROM imported_conversations WHERE user_id = ? AND source = ? AND external_id = ?",
            user_id, source, conversation.id);
        const bool known = existing.step();
        if (known && existing.text("digest") == digest) {
          // The row keeps its earlier digested_ms, so importing the same export again doesn't hide
          // findings that are already showing.
          ++counts.unchanged;
          continue;
        }
        // Spreads the conversations evenly over the window. With a window of 60000 ms and 4
        // conversations they become visible 15000, 30000, 45000 and 60000 ms after now; with a
        // window of 0, all at once. Unchanged ones still use up their slot.
        const int64_t digested_ms = now + window * static_cast<int64_t>(next) / total;
        // An export without times keeps its creation time unknown rather than dated at the import.
        const std::string& created = conversation.created_at;
        const std::string updated = conversation.updated_at.empty() ? created : conversation.updated_at;
        const auto turn_count = static_cast<int64_t>(conversation.turns.size());
        // An update also moves digested_ms, so a changed conversation drops out of the profile's
        // entities and the mined rules until its new time comes.
        if (known) {
          sql.run(
              "UPDATE imported_conversations SET title = ?, digest = ?, created_at = ?, updated_at = ?, "
              "turn_count = ?, entities = ?, imported_ms = ?, digested_ms = ? "
              "WHERE user_id = ? AND source = ? AND external_id = ?",
              conversation.title, digest, created, updated, turn_count, entities, now, digested_ms, user_id,
              source, conversation.id);
          ++counts.updated;
        } else {
          sql.run(
              "INSERT INTO imported_conversations (user_id, source, external_id, title, digest, created_at, "
              "updated_at, turn_count, entities, imported_ms, digested_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?)",
              user_id, source, conversation.id, conversation.title, digest, created, updated, turn_count,
              entities, now, digested_ms);
          ++counts.inserted;
        }
        write_distillation(sql, user_id, source, conversation);
      } while (next < conversations.size() && std::chrono::steady_clock::now() - started < kImportBatchTime);
    });
  }
  return counts;
}

// Sources and the conversation total cover everything imported, while entities come only from
// conversations whose digested_ms has passed. The gap between the two counts is the progress still
// to be made.
ProfileSummary MemoryStore::profile(const std::string& user_id) {
  const int64_t now = clock_();
  return db_.read([&](const Connection& sql) {
    ProfileSummary summary;
    auto sources = sql.query(
        "SELECT source, COUNT(*) AS count FROM imported_conversations WHERE user_id = ? "
        "GROUP BY source ORDER BY count DESC, source",
        user_id);
    while (sources.step()) {
      summary.sources.push_back({sources.text("source"), sources.integer("count")});
      summary.conversations += sources.integer("count");
    }
    std::set<std::string> seen;
    auto digested = sql.query(
        "SELECT entities FROM imported_conversations WHERE user_id = ? AND digested_ms <= ? ORDER BY rowid",
        user_id, now);
    while (digested.step()) {
      ++summary.digested;
      // With exceptions turned off, malformed JSON yields a value that is not an array, so that
      // row adds no names but still counts as digested. Otherwise it would keep ready false for
      // good.
      const auto names = nlohmann::json::parse(digested.text("entities"), nullptr, false);
      if (!names.is_array()) continue;
      for (const auto& name : names) {
        if (name.is_string() && seen.insert(name.get<std::string>()).second)
          summary.entities.push_back(name.get<std::string>());
      }
    }
    // A user without imports is not ready, although 0 digested equals 0 imported. With 4 imported
    // and 3 digested it is false as well.
    summary.ready = summary.conversations > 0 && summary.digested == summary.conversations;
    return summary;
  });
}

// Uses one read callback and one time for all queries, so the enforced rules, the decisions and
// the mined instructions are compared as of the same moment.
RulesSummary MemoryStore::rules(const std::string& user_id) {
  const int64_t now = clock_();
  return db_.read([&](const Connection& sql) {
    RulesSummary summary;
    summary.enforced = enforced(sql, user_id);
    // A mined rule already enforced, in any of its wordings, is not offered again.
    std::vector<std::string> enforced_keys;
    for (const auto& rule : summary.enforced) {
      // The keys come from instructions_in, as they do for mined rows, rather than from the stored
      // rule_key, which enforced_key makes. One rule text may give several keys.
      for (const auto& instruction : instructions_in({rule.rule})) enforced_keys.push_back(instruction.key);
    }
    auto waiting = sql.query(
        "SELECT COUNT(*) AS waiting FROM imported_conversations WHERE user_id = ? AND digested_ms > ?",
        user_id, now);
    // Exactly the rows that the mined query below leaves out, so true means more candidates may
    // still appear.
    summary.mining = waiting.step() && waiting.integer("waiting") > 0;

    // The decision itself isn't read: an accepted key and a dismissed key hide a candidate alike.
    std::set<std::string> decided;
    auto decisions = sql.query("SELECT rule_key FROM rule_decisions WHERE user_id = ?", user_id);
    while (decisions.step()) decided.insert(decisions.text("rule_key"));

    std::vector<SeenInstruction> seen;
    auto mined = sql.query(
        "SELECT i.source AS source, i.external_id AS external_id, i.rule_key AS rule_key, i.rule AS rule, "
        "i.quote AS quote, i.reason AS reason FROM conversation_instructions i "
        "JOIN imported_conversations c ON c.user_id = i.user_id AND c.source = i.source "
        "AND c.external_id = i.external_id WHERE i.user_id = ? AND c.digested_ms <= ? ORDER BY i.rowid",
        user_id, now);
    while (mined.step()) {
      seen.push_back(
          {mined.text("source") + "\n" + mined.text("external_id"),
           {mined.text("rule_key"), mined.text("rule"), mined.text("quote"), mined.text("reason")}});
    }
    for (auto& candidate : group_instructions(seen)) {
      const auto& keys = candidate.member_keys;
      // One decided key is enough to hide the whole group, so a new wording that joins it later
      // doesn't bring the rule back.
      const bool decided_before = std::any_of(keys.begin(), keys.end(),
                                              [&](const std::string& key) { return decided.contains(key); });
      const bool already_enforced =
          std::any_of(enforced_keys.begin(), enforced_keys.end(),
                      [&](const std::string& key) { return same_instruction(key, candidate.key); });
      if (decided_before || already_enforced) continue;
      if (candidate.occurrences >= kConfirmedOccurrences) {
        // Candidates keep the order group_instructions gave them, so the limit below drops the
        // later emerging ones.
        summary.rules.push_back(std::move(candidate));
      } else if (summary.emerging.size() < kEmergingLimit) {
        summary.emerging.push_back(std::move(candidate));
      }
    }
    return summary;
  });
}

// Returns false when the id matches no candidate currently on offer, which includes one already
// decided or enforced and one cut off by kEmergingLimit.
bool MemoryStore::decide(const std::string& user_id, const std::string& rule_id, RuleDecision decision) {
  // The id is derived from the instruction's key, so the snapshot's candidates tell which key it names.
  std::optional<MinedCandidate> chosen;
  for (auto& candidate : [&] {
         auto summary = rules(user_id);
         // Emerging candidates are added so that a user can decide on them before they are
         // confirmed.
         summary.rules.insert(summary.rules.end(), summary.emerging.begin(), summary.emerging.end());
         return summary.rules;
       }()) {
    if (candidate.id == rule_id) chosen = std::move(candidate);
  }
  if (!chosen) return false;
  // Two accepts of one rule at once both get here: the unique keys make the second a no-op.
  db_.write([&](const Connection& sql) {
    // Records the decision under every wording's key, since rules() tests each member key.
    // Deciding a key again overwrites its earlier decision.
    for (const auto& key : chosen->member_keys) {
      sql.run(
          "INSERT INTO rule_decisions (user_id, rule_key, decision) VALUES (?, ?, ?) "
          "ON CONFLICT(user_id, rule_key) DO UPDATE SET decision = excluded.decision",
          user_id, key, decision == RuleDecision::kAccept ? "accepted" : "dismissed");
    }
    if (decision == RuleDecision::kAccept)
      insert_enforced(sql, user_id, chosen->rule, chosen->reason, "mined from your history");
  });
  return true;
}

bool MemoryStore::add_enforced(const std::string& user_id, const std::string& rule, const std::string& reason,
                               const std::string& source) {
  return db_.write(
      [&](const Connection& sql) { return insert_enforced(sql, user_id, rule, reason, source); });
}

// Takes the caller's connection so that decide can add the rule in the same transaction as its
// decisions. A conflict on the key changes no row, so the result is false and the existing rule
// keeps its wording, reason and source.
bool MemoryStore::insert_enforced(const Connection& sql, const std::string& user_id, const std::string& rule,
                                  const std::string& reason, const std::string& source) {
  return sql.run(
             "INSERT INTO enforced_rules (user_id, rule, rule_key, reason, source, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(user_id, rule_key) DO NOTHING",
             user_id, rule, enforced_key(rule), reason, source, iso8601(clock_())) > 0;
}

// Matches the exact text or its key, so another wording with the same key removes the rule too.
// Returns the number of rows deleted. Rows in rule_decisions stay, so a mined rule that was
// accepted and then removed is not offered again.
int64_t MemoryStore::remove_enforced(const std::string& user_id, const std::string& rule) {
  return db_.write([&](const Connection& sql) {
    return sql.run("DELETE FROM enforced_rules WHERE user_id = ? AND (rule = ? OR rule_key = ?)", user_id,
                   rule, enforced_key(rule));
  });
}

std::vector<EnforcedRule> MemoryStore::enforced(const std::string& user_id) {
  return db_.read([&](const Connection& sql) { return enforced(sql, user_id); });
}

std::vector<std::string> MemoryStore::enforced_texts(const std::string& user_id) {
  std::vector<std::string> texts;
  for (auto& rule : enforced(user_id)) texts.push_back(std::move(rule.rule));
  return texts;
}

// Works on an open connection so that rules() can call it inside its own read. Ordering by id
// returns the rules in a stable order.
std::vector<EnforcedRule> MemoryStore::enforced(const Connection& sql, const std::string& user_id) {
  std::vector<EnforcedRule> rules;
  auto select =
      sql.query("SELECT rule, reason, source FROM enforced_rules WHERE user_id = ? ORDER BY id", user_id);
  while (select.step()) rules.push_back({select.text("rule"), select.text("reason"), select.text("source")});
  return rules;
}

}  // namespace tavrin::service
