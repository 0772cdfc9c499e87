/*
 * Turns one message into a complete scripted reply without calling a model. plan_reply lower-cases
 * the message, searches it for fixed phrases and lets those it finds decide which steps a
 * PlanBuilder appends; the steps are kept in the order they were added. The builder counts tokens
 * as it goes, so text and tool calls must be added before finish, which accounts for the last
 * model call, appends the closing event and state, and gives the plan away.
 */
#include "chat/assistant.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "memory/enforcement.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 sequences can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Case-sensitive, so callers pass text that went through lower and a needle written in lower case.
bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != haystack.npos;
}

// Cuts at a character boundary so UTF-8 sequences stay whole.
std::string clip(const std::string& text, size_t limit) {
  // The limit counts bytes, not characters, and the ellipsis comes on top of it: a clipped text
  // can be three bytes longer than the limit.
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it continues a character, the cut moves back
  // to that character's lead byte: with limit 200 and a three-byte character at bytes 199 to 201,
  // the cut lands at 199.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

// Folds each run of white space into one space. A space is only written once another character
// follows, and never at the start, so both ends come out trimmed: " a \n b " gives "a b".
std::string one_line(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
    } else {
      if (blank) out.push_back(' ');
      blank = false;
      out.push_back(c);
    }
  }
  return out;
}

// The name does two jobs: it is the word looked for in the lower-cased message, so it must be
// lower case itself, and it is the tag on the code fence. The label is what the heading shows.
struct Language {
  std::string_view name;
  std::string_view label;
  std::string_view sample;
};

// language_for falls back to the entry at index 1, so inserting or reordering entries before it
// changes the default language.
constexpr std::array kLanguages = {
    Language{"python", "Python",
             "def greet(name: str) -> str:\n    return f\"Hello, {name}!\"\n\nprint(greet(\"Tavrin\"))\n"},
    Language{"typescript", "TypeScript",
             "export function greet(name: string): string {\n  return `Hello, "
             "${name}!`;\n}\n\nconsole.log(greet('Tavrin'));\n"},
    Language{"javascript", "JavaScript",
             "function greet(name) {\n  return `Hello, ${name}!`;\n}\n\nconsole.log(greet('Tavrin'));\n"},
    Language{"rust", "Rust",
             "fn greet(name: &str) -> String {\n    format!(\"Hello, {name}!\")\n}\n\nfn main() {\n    "
             "println!(\"{}\", greet(\"Tavrin\"));\n}\n"},
    Language{"go", "Go",
             "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println(\"Hello, Tavrin!\")\n}\n"},
    Language{"cpp", "C++", "#include <iostream>\n\nint main() {\n  std::cout << \"Hello, Tavrin!\\n\";\n}\n"},
    Language{"bash", "Bash", "#!/usr/bin/env bash\nname=\"Tavrin\"\necho \"Hello, ${name}!\"\n"},
    Language{"json", "JSON", "{\n  \"greeting\": \"Hello\",\n  \"name\": \"Tavrin\"\n}\n"},
    Language{
        "sql", "SQL",
        "SELECT id, title\nFROM conversations\nWHERE updated_at > '2026-01-01'\nORDER BY updated_at DESC;\n"},
    Language{"yaml", "YAML", "greeting: Hello\nname: Tavrin\nitems:\n  - one\n  - two\n"},
};

const Language& language_for(const std::string& lowered) {
  // The language mentioned first in the message wins, whatever its place in the table. "convert
  // python to rust code" has python at 8 and rust at 18, so the sample is Python. npos is the
  // largest size_t, so the first match found beats it.
  size_t best = std::string::npos;
  const Language* chosen = &kLanguages[1];
  for (const auto& language : kLanguages) {
    const auto at = lowered.find(language.name);
    if (at != std::string::npos && at < best) {
      best = at;
      chosen = &language;
    }
  }
  return *chosen;
}

std::string markdown_reply(const Language& language) {
  std::string text = "## A short example in ";
  text += language.label;
  text +=
      "\n\nHere is what you asked for, with the usual pieces:\n\n"
      "- a heading\n- this list, with **bold** and `inline code`\n- a table\n"
      "- a link to [the documentation](https://example.com/docs)\n\n"
      "| Step | What happens |\n| --- | --- |\n| 1 | Your message is saved |\n| 2 | The reply streams in "
      "|\n\n```";
  text += language.name;
  text += "\n";
  text += language.sample;
  text += "```\n\nThat is all there is to it.";
  return text;
}

// Builds eight paragraphs from the same five sentences, each paragraph starting one sentence later
// than the one before. Paragraph 0 starts with the first sentence, paragraph 2 with the third, and
// paragraph 5 wraps round to the same order as paragraph 0.
std::string long_reply() {
  static constexpr std::array kSentences = {
      "Memory works best when it is specific, so the assistant keeps the rules you teach it short and "
      "concrete.",
      "Each conversation adds to what it knows about your projects, your tools and the way you like to work.",
      "When a later run goes against a rule, the rule is applied before the reply reaches you.",
      "You can review every rule in the profile panel, accept the ones that fit and dismiss the rest.",
      "Nothing here needs a network connection: this reply comes from the local service on your machine.",
  };
  std::string text;
  for (int paragraph = 0; paragraph < 8; ++paragraph) {
    if (paragraph > 0) text += "\n\n";
    for (size_t i = 0; i < kSentences.size(); ++i) {
      if (i > 0) text += ' ';
      text += kSentences[(i + static_cast<size_t>(paragraph)) % kSentences.size()];
    }
  }
  return text;
}

// Collects the steps of one plan along with its token counts. Good for a single plan: finish moves
// the result out, so nothing may be added afterwards.
class PlanBuilder {
 public:
  explicit PlanBuilder(const ReplyRequest& request) : request_(request) {}

  void state(std::string state, std::string reason) {
    plan_.steps.push_back({ReplyStep::Kind::kStateChange, nullptr, std::move(state), std::move(reason)});
  }
  void event(nlohmann::json event) {
    plan_.steps.push_back({ReplyStep::Kind::kChatEvent, std::move(event), {}, {}});
  }

  // Each stream token counts as one output token. They are not charged here but together, to the
  // final model call in finish.
  void text(const std::string& text) {
    for (auto& token : split_tokens(text)) {
      event({{"type", "token"}, {"delta", std::move(token)}});
      ++output_tokens_;
    }
  }

  // Stands for one model call that ends in a tool use: first the usage of that call, then the
  // start and end of the tool.
  void tool(const std::string& name, nlohmann::json input, const std::string& preview, int64_t duration_ms) {
    ++steps_;
    // The input grows by 40 tokens a step, as if the context got longer: 940 for the first tool,
    // 980 for the second.
    const TokenCounts step{900 + 40 * steps_, 40, 1024, 0};
    // Added before the event is built, so the cumulative figure sent includes this step.
    add(cumulative_, step);
    plan_.call_usage.push_back(step);
    event({{"type", "step_usage"},
           {"step", steps_},
           {"usage", usage_json(step)},
           {"cumulative", usage_json(cumulative_)}});
    // The step number keeps ids apart within a run: the second tool gets the seed followed by
    // "_2". The start and end events carry the same id, which pairs them.
    const std::string call_id = "call_" + request_.id_seed + "_" + std::to_string(steps_);
    event({{"type", "tool_use_start"}, {"callId", call_id}, {"name", name}, {"input", std::move(input)}});
    // The result size is derived, not measured: eight times the length of the preview.
    event({{"type", "tool_use_end"},
           {"callId", call_id},
           {"resultPreview", preview},
           {"resultBytes", static_cast<int64_t>(preview.size()) * 8},
           {"durationMs", duration_ms}});
  }

  // Closes the plan, with failure holding the message for the error event first and the reason
  // code of the failed state second. Tokens and cost are filled in either way, so a failed reply
  // has usage too.
  ReplyPlan finish(const std::optional<std::pair<std::string, std::string>>& failure) {
    // The call that writes the text. Its input is 1200 plus a quarter of the message's bytes, so a
    // 400-byte message gives 1300; its output is all the text streamed, including text sent
    // between tools.
    const TokenCounts final_call{1200 + static_cast<int64_t>(request_.message.size() / 4), output_tokens_,
                                 2048, 0};
    add(cumulative_, final_call);
    plan_.call_usage.push_back(final_call);
    plan_.usage = cumulative_;
    plan_.cost_usd = cost_usd(request_.model, cumulative_);
    // One call per tool plus the final one. This matches the number of entries in call_usage,
    // whose sum is the plan's usage.
    plan_.calls = steps_ + 1;
    if (failure) {
      event({{"type", "error"}, {"message", failure->first}});
      state("failed", failure->second);
    } else {
      event({{"type", "done"},
             {"threadId", request_.thread_id},
             {"model", request_.model.id},
             {"usage", usage_json(cumulative_)},
             {"turn", {{"user", request_.user_turn}, {"assistant", request_.assistant_turn}}}});
      state("succeeded", "execution_completed");
    }
    // plan_ is a member, so without std::move the return would copy every step.
    return std::move(plan_);
  }

 private:
  static void add(TokenCounts& into, const TokenCounts& more) {
    into.input += more.input;
    into.output += more.output;
    into.cache_read += more.cache_read;
    into.cache_write += more.cache_write;
  }
  nlohmann::json usage_json(const TokenCounts& counts) const {
    return {{"input", counts.input},
            {"output", counts.output},
            {"cacheRead", counts.cache_read},
            {"cacheWrite", counts.cache_write},
            {"costUsd", cost_usd(request_.model, counts)}};
  }

  // Only a reference: the request must outlive the builder.
  const ReplyRequest& request_;
  ReplyPlan plan_;
  TokenCounts cumulative_;
  int64_t steps_ = 0;
  int64_t output_tokens_ = 0;
};

}  // namespace

std::vector<std::string> split_tokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    // White space at the very start joins the first token; later tokens start at a word, as the
    // previous one took the space after it. "  hi there" gives "  hi " and "there". Each pass
    // moves on by at least one byte, and empty text gives no tokens.
    const size_t start = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// 128 bits of the turn's unique seed; the same turn always names the same work, so a replayed incognito
// turn finds the build it already started instead of starting another.
std::string work_id(const ReplyRequest& request) {
  // The id seed stands in when no build seed was given. A build and a check started in one turn
  // share this value and differ only in their prefix.
  return sha256_hex("work:" + (request.build_seed.empty() ? request.id_seed : request.build_seed))
      .substr(0, 32);
}

ReplyPlan plan_reply(const ReplyRequest& request) {
  const std::string asked = lower(request.message);
  const std::string quoted = clip(one_line(request.message), 200);
  PlanBuilder plan(request);
  plan.state("running", "execution_started");
  plan.event({{"type", "session"}, {"threadId", request.thread_id}, {"model", request.model.id}});

  // Checked before the other phrases, so this failure comes without any text and overrides
  // whatever else the message asks for.
  if (!request.model.available || contains(asked, "provider down")) {
    return plan.finish(std::make_pair(std::string("The model provider is unavailable right now."),
                                      std::string("provider_unavailable")));
  }
  // Only shows the pause: the run goes straight back to running, and the phrases below still
  // apply.
  if (contains(asked, "approval")) {
    plan.state("waiting_for_approval", "waiting_for_approval");
    plan.state("running", "authorization_confirmed");
  }
  // Fails after some text, so the plan shows a reply that breaks off midway, with seven output
  // tokens spent.
  if (contains(asked, "please fail")) {
    plan.text("Let me work through that for you");
    return plan.finish(std::make_pair(std::string("The assistant could not finish this reply."),
                                      std::string("model_error")));
  }
  // The reply's main text is settled first, so each enforced rule is checked against it as well.
  const std::string body =
      contains(asked, "markdown") || contains(asked, "code") ? markdown_reply(language_for(asked))
      : contains(asked, "long")
          ? long_reply()
          : "You said: “" + quoted +
                "”. I am the offline assistant of the local Tavrin service, so my replies are canned, but "
                "streaming, history, usage and recovery all work as they do with the hosted service.";
  // The note goes ahead of tools and main text, though it depends on the body chosen above.
  const std::string note = enforcement_note(request.standing_rules, request.message, body);
  if (!note.empty()) plan.text(note);
  // The phrases from here on are independent of each other: one message can search, start a build
  // and start a check, in that order.
  if (contains(asked, "look up") || contains(asked, "lookup") || contains(asked, "search")) {
    plan.tool("memory_search", {{"query", clip(one_line(request.message), 60)}},
              "Found 3 notes: prefers concise answers; uses pnpm; deploys on Fridays", 420);
    plan.text("I looked through your memory and found three related notes.\n\n");
  }
  // A report on a build already running ("the build you started just finished") must not start
  // another: each new build would report in turn, without end.
  if (contains(asked, "build") && !contains(asked, "build you started")) {
    const std::string build_id = "build-" + work_id(request);
    plan.tool("spawn_worker", {{"task", clip(one_line(request.message), 80)}},
              "{\"build_id\":\"" + build_id + "\",\"status\":\"queued\"}", 180);
    plan.text("I started a build (" + build_id + "). You can follow its progress in the card above.\n\n");
  }
  if (contains(asked, "pre-merge")) {
    const std::string check_id = "check-" + work_id(request);
    plan.tool("run_pre_merge_check", {{"branch", "current"}},
              "{\"check_id\":\"" + check_id + "\",\"status\":\"queued\"}", 150);
    plan.text("I started a pre-merge check (" + check_id + ").\n\n");
  }
  plan.text(body);
  // Sent after the text but before finish, since the done event and final state must close the
  // plan.
  if (contains(asked, "quota")) {
    plan.event({{"type", "quota_notice"},
                {"level", "warning"},
                {"message", "You have used 90% of this month’s allowance."},
                {"degraded", false}});
  }
  return plan.finish(std::nullopt);
}

}  // namespace tavrin::service
