// History import, the memory profile, the standing rules and their corrections.
#include <cctype>
#include <chrono>
#include <map>

#include "account/account_services.h"
#include "http/http_support.h"
#include "http/routes.h"
#include "memory/entities.h"
#include "memory/ingest_parsers.h"
#include "memory/memory_store.h"
#include "memory/rule_text.h"

namespace tavrin::service {
namespace {

using nlohmann::json;

constexpr size_t kSourceLimit = 40;
constexpr const char* kDeviceNameHeader = "X-Tavrin-Device-Name";

bool valid_source(const std::string& source) {
  if (source.empty() || source.size() > kSourceLimit) return false;
  for (const char c : source) {
    if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
        c != '_' && c != '-')
      return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// A rule text member: required and not blank when `required`, trimmed of white space and invisible
// characters, and at most kRuleCharacterLimit characters when `limited` (a removal names a rule already
// stored, whatever its length).
std::optional<std::string> rule_text(const json& body, const char* key, bool required, bool limited,
                                     httplib::Response& res) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    if (!required) return std::string();
    send_refusal(res, field_required(key), ErrorForm::kText);
    return std::nullopt;
  }
  if (!it->is_string()) {
    send_refusal(res, rule_field_not_text(key), ErrorForm::kText);
    return std::nullopt;
  }
  std::string text = trim_invisible(it->get<std::string>());
  if (required && text.empty()) {
    send_refusal(res, rule_field_blank(key), ErrorForm::kText);
    return std::nullopt;
  }
  if (limited && utf8_length(text) > kRuleCharacterLimit) {
    send_refusal(res, rule_field_too_long(key, kRuleCharacterLimit), ErrorForm::kText);
    return std::nullopt;
  }
  return text;
}

json mined_json(const MinedCandidate& candidate) {
  return {{"id", candidate.id},
          {"rule", candidate.rule},
          {"occurrences", candidate.occurrences},
          {"reason", candidate.reason},
          {"quote", candidate.quote}};
}

json enforced_json(const std::vector<EnforcedRule>& rules) {
  auto out = json::array();
  for (const auto& rule : rules) {
    json entry = {{"rule", rule.rule}};
    if (!rule.reason.empty()) entry["reason"] = rule.reason;
    if (!rule.source.empty()) entry["source"] = rule.source;
    out.push_back(std::move(entry));
  }
  return out;
}

json profile_json(const ProfileSummary& summary) {
  auto sources = json::array();
  for (const auto& source : summary.sources)
    sources.push_back({{"source", source.source}, {"count", source.count}});
  auto entities = json::array();
  for (const auto& name : summary.entities) {
    const auto entity = describe_entity(name);
    json entry = {{"name", entity.name}};
    if (!entity.description.empty()) entry["description"] = entity.description;
    entities.push_back(std::move(entry));
  }
  return {{"ready", summary.ready},
          {"stats",
           {{"conversations", summary.conversations},
            {"digested", summary.digested},
            {"entities", static_cast<int64_t>(summary.entities.size())},
            {"sources", sources}}},
          {"entities", entities}};
}

json rules_json(const RulesSummary& summary) {
  auto rules = json::array();
  for (const auto& rule : summary.rules) rules.push_back(mined_json(rule));
  auto emerging = json::array();
  for (const auto& rule : summary.emerging) emerging.push_back(mined_json(rule));
  return {{"rules", rules},
          {"emerging", emerging},
          {"enforced", enforced_json(summary.enforced)},
          {"mining", summary.mining}};
}

// An upload from a machine that names itself (the watch agent, the CLI) makes that machine one of the
// user's devices. A name that is missing or too long keeps the name the device already has (a new device
// gets a neutral one): an upload without the header must not wipe what the machine reported before.
void report_device(ServiceContext& ctx, const User& user, const httplib::Request& req) {
  const std::string install_id = req.get_header_value(kInstallIdHeader);
  if (install_id.empty() || install_id.size() > 200) return;
  std::optional<std::string> name = trimmed(req.get_header_value(kDeviceNameHeader));
  if (name->empty() || name->size() > kDeviceNameMaxChars) name.reset();
  ctx.account.devices.report(user.id, {install_id, name, std::nullopt, std::nullopt});
}

constexpr size_t kMaxReceiptKey = 200;

// Keeps the receipt of a named upload in step with the route: under way from the start, then the answer,
// or forgotten when the route ends without one (a failure of the service itself).
class ReceiptScope {
 public:
  ReceiptScope(ImportReceipts& receipts, std::string user_id, std::string key)
      : receipts_(receipts), user_id_(std::move(user_id)), key_(std::move(key)) {
    if (!key_.empty()) receipts_.begin(user_id_, key_);
  }
  ~ReceiptScope() {
    if (!key_.empty() && !finished_) receipts_.forget(user_id_, key_);
  }
  ReceiptScope(const ReceiptScope&) = delete;
  ReceiptScope& operator=(const ReceiptScope&) = delete;

  void finish(const httplib::Response& res) {
    if (key_.empty()) return;
    receipts_.finish(user_id_, key_, res.status, res.body);
    finished_ = true;
  }

 private:
  ImportReceipts& receipts_;
  std::string user_id_;
  std::string key_;
  bool finished_ = false;
};

// Takes in a parsed export. The two chat services' exports are told apart by their shape, whatever
// source the upload names, so the same conversations are always kept under the same source and a
// second import of them never counts twice; other sources (the watch agent's) are kept as named.
json import_export(ServiceContext& ctx, const std::string& user_id, const std::string& named_source,
                   const ParsedExport& parsed) {
  std::map<std::string, std::vector<ImportedConversation>> by_source;
  const bool recognised = named_source == "chatgpt" || named_source == "claude";
  for (const auto& conversation : parsed.conversations) {
    by_source[recognised ? shape_source(conversation.shape) : named_source].push_back(conversation);
  }
  ImportCounts counts;
  std::string answer_source = named_source;
  size_t largest = 0;
  for (const auto& [source, conversations] : by_source) {
    const auto part = ctx.memory.import(user_id, source, conversations);
    counts.inserted += part.inserted;
    counts.updated += part.updated;
    counts.unchanged += part.unchanged;
    if (conversations.size() > largest) {
      largest = conversations.size();
      answer_source = source;
    }
  }
  json reasons = json::object();
  if (parsed.skipped > 0) reasons["not_a_conversation"] = parsed.skipped;
  return {{"source", answer_source},
          {"inserted", counts.inserted},
          {"updated", counts.updated},
          {"unchanged", counts.unchanged},
          {"skipped", parsed.skipped},
          {"skipped_reasons", reasons},
          {"repaired_characters", parsed.repaired}};
}

}  // namespace

void register_memory_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Post("/ingest/upload", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string source = req.get_param_value("source");
    if (!valid_source(source)) {
      return send_refusal(res, kExportSourceInvalid, ErrorForm::kText);
    }
    // A named upload leaves a receipt, so a client whose answer timed out can ask what became of it.
    const std::string receipt = req.get_header_value("Idempotency-Key");
    if (receipt.size() > kMaxReceiptKey) {
      return send_refusal(res, kUploadKeyTooLong, ErrorForm::kText);
    }
    if (!receipt.empty()) {
      if (const auto known = ctx.memory.receipts.find(user->id, receipt); known && known->done) {
        res.status = known->status;
        return res.set_content(known->body, "application/json");
      }
    }
    ReceiptScope scope(ctx.memory.receipts, user->id, receipt);
    // Tests slow the import itself down, with its receipt already under way, by a delay for "IMPORT".
    if (const auto delay = ctx.faults.take_delay("IMPORT", "/ingest/upload")) {
      ctx.signals.pause(std::chrono::milliseconds(*delay));
    }
    const auto outcome = parse_conversations_export(req.body);
    if (outcome.failure) {
      send_refusal(res, export_invalid(outcome.failure->message), ErrorForm::kText);
      return scope.finish(res);
    }
    const auto answer = import_export(ctx, user->id, source, *outcome.parsed);
    report_device(ctx, *user, req);
    send_json(res, 200, answer);
    scope.finish(res);
  });

  server.Get(R"(/ingest/receipts/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto known = ctx.memory.receipts.find(user->id, req.matches[1].str());
    if (!known) return send_refusal(res, kUploadNotFound, ErrorForm::kText);
    if (!known->done) return send_json(res, 200, {{"state", "working"}});
    const auto answer = json::parse(known->body, nullptr, false);
    if (known->status != 200) {
      const auto& error = answer.is_object() ? answer.value("error", json()) : json();
      return send_json(
          res, 200, {{"state", "failed"}, {"error", error.is_string() ? error : json("The upload failed.")}});
    }
    send_json(res, 200, {{"state", "done"}, {"answer", answer}});
  });

  server.Get("/me/profile", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"profile", profile_json(ctx.memory.profile(user->id))}});
  });

  server.Get("/me/rules", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, rules_json(ctx.memory.rules(user->id)));
  });

  // Rule ids may hold "/"; the client encodes them, and the path arrives decoded.
  server.Post(R"(/me/rules/(.+)/(accept|dismiss))", [&ctx](const httplib::Request& req,
                                                           httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto decision = req.matches[2].str() == "accept" ? RuleDecision::kAccept : RuleDecision::kDismiss;
    if (!ctx.memory.decide(user->id, req.matches[1].str(), decision))
      return send_refusal(res, kOpenRuleNotFound, ErrorForm::kText);
    send_json(res, 200, {{"ok", true}});
  });

  server.Post("/me/corrections", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto rule = rule_text(*body, "rule", true, true, res);
    if (!rule) return;
    const auto reason = rule_text(*body, "reason", false, true, res);
    if (!reason) return;
    ctx.memory.add_enforced(user->id, *rule, *reason, "added by you");
    send_json(res, 200, {{"ok", true}, {"enforced", enforced_json(ctx.memory.enforced(user->id))}});
  });

  server.Post("/me/corrections/remove", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto rule = rule_text(*body, "rule", true, false, res);
    if (!rule) return;
    const auto removed = ctx.memory.remove_enforced(user->id, *rule);
    send_json(
        res, 200,
        {{"ok", true}, {"removed", removed}, {"enforced", enforced_json(ctx.memory.enforced(user->id))}});
  });
}

}  // namespace tavrin::service
