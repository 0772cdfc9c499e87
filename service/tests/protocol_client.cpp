/*
 * Plays the service's client over HTTP and checks what comes back. Sign-in yields the access token
 * that the chat and stream calls send as a bearer header; a submission then yields the run and
 * thread ids needed to read that run's events and check their order. Sign-in throws at the first
 * step that goes wrong, while submitting and streaming hand HTTP statuses back for the test to
 * judge. Bytes become JSON in one place, parse_sse, which the stream reader calls on complete
 * frames only.
 */
#include "protocol_client.h"

#include <chrono>
#include <regex>
#include <stdexcept>

#include "frame_grammar.h"

namespace tavrin::service::testing {
namespace {

// Handles just these five entities. "&amp;" must stay last: decoded first, "&amp;lt;" would turn
// into "&lt;" and then wrongly into "<".
std::string decode_html(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // Resuming one past the replacement keeps a decoded "&" from being read again, so "&amp;amp;"
    // ends as "&amp;".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

// The key goes into the pattern unescaped, so it must hold no regex characters. The leading [?&]
// stops "state" from matching inside a longer name. A missing parameter and an empty one both come
// back as an empty string.
std::string query_value(const std::string& url, const std::string& key) {
  const std::regex pattern("[?&]" + key + "=([^&]*)");
  std::smatch match;
  if (!std::regex_search(url, match, pattern)) return {};
  return httplib::detail::decode_url(match[1].str(), true);
}

std::string path_of(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// The client must not follow redirects, because the code is read from the Location header of the
// 302 itself.
SignedIn sign_in_through_form(httplib::Client& client, const std::string& email,
                              const std::string& redirect_uri) {
  const std::string state = "state-" + email;
  const auto authorize =
      client.Get("/auth/authorize-url", httplib::Params{{"redirect_uri", redirect_uri}, {"state", state}},
                 httplib::Headers{});
  if (!authorize || authorize->status != 200) throw std::runtime_error("authorize-url failed");
  const std::string url = json::parse(authorize->body).at("url");

  const auto page = client.Get(path_of(url));
  if (!page || page->status != 200) throw std::runtime_error("sign-in page failed");
  httplib::Params fields;
  // Matches only inputs written with type, name and value in exactly this order. The hidden fields
  // are posted back unchanged, as a browser would do.
  static const std::regex kHidden(R"re(<input type="hidden" name="([^"]*)" value="([^"]*)">)re");
  for (std::sregex_iterator it(page->body.begin(), page->body.end(), kHidden), end; it != end; ++it) {
    fields.emplace(decode_html((*it)[1].str()), decode_html((*it)[2].str()));
  }
  std::smatch action;
  static const std::regex kAction(R"re(<form method="post" action="([^"]*)")re");
  if (!std::regex_search(page->body, action, kAction)) throw std::runtime_error("sign-in page has no form");
  fields.emplace("email", email);
  // The action is an HTML attribute, so a "&" in its query arrives as "&amp;" and has to be
  // decoded before use.
  const auto posted = client.Post(decode_html(action[1].str()), fields);
  if (!posted || posted->status != 302) throw std::runtime_error("sign-in form did not redirect");
  const std::string location = posted->get_header_value("Location");

  SignedIn signed_in;
  signed_in.code = query_value(location, "code");
  signed_in.state = query_value(location, "state");
  // Checked before the code is spent. A redirect without a state reads as an empty string, which
  // can't equal "state-" plus the email, so it throws too.
  if (!location.starts_with(redirect_uri) || signed_in.state != state) {
    throw std::runtime_error("sign-in redirected to " + location);
  }
  const auto tokens = client.Post("/auth/token", json{{"code", signed_in.code}}.dump(), "application/json");
  if (!tokens || tokens->status != 200) throw std::runtime_error("token exchange failed");
  const auto answer = json::parse(tokens->body);
  signed_in.access_token = answer.at("accessToken");
  signed_in.refresh_token = answer.at("refreshToken");
  signed_in.user_id = answer.at("user").at("id");
  signed_in.email = answer.at("user").at("email");
  return signed_in;
}

// Text after the last blank line is parsed as a frame as well, so a caller holding a partial body
// must cut it at "\n\n" first; half a JSON value would throw. Frames without data lines yield
// nothing.
std::vector<json> parse_sse(const std::string& body) {
  std::vector<json> values;
  size_t start = 0;
  while (start < body.size()) {
    auto end = body.find("\n\n", start);
    if (end == std::string::npos) end = body.size();
    const std::string frame = body.substr(start, end - start);
    std::string data;
    size_t line_start = 0;
    // The "<=" allows one pass over an empty last line; line_start then becomes size + 1 and the
    // loop ends.
    while (line_start <= frame.size()) {
      auto line_end = frame.find('\n', line_start);
      if (line_end == std::string::npos) line_end = frame.size();
      const std::string line = frame.substr(line_start, line_end - line_start);
      if (line.starts_with("data:")) {
        if (!data.empty()) data += '\n';
        // Skips the five characters of "data:" and the spaces after them. A line with nothing but
        // spaces there adds an empty string.
        data +=
            line.substr(line.find_first_not_of(' ', 5) == std::string::npos ? line.size()
                                                                            : line.find_first_not_of(' ', 5));
      }
      line_start = line_end + 1;
    }
    if (!data.empty()) values.push_back(json::parse(data));
    start = end + 2;
  }
  return values;
}

Submission submit_chat(httplib::Client& client, const std::string& token, const json& payload,
                       const std::string& idempotency_key) {
  auto headers = bearer(token);
  // An empty key sends no header at all, which lets a test submit without one.
  if (!idempotency_key.empty()) headers.emplace("Idempotency-Key", idempotency_key);
  const auto res = client.Post("/chat", headers, payload.dump(), "application/json");
  if (!res) throw std::runtime_error("POST /chat failed to connect");
  return {res->status, res->get_header_value("x-run-id"), res->get_header_value("x-thread-id"),
          res->get_header_value("idempotency-key"), res->body};
}

RunStream read_run_events(httplib::Client& client, const std::string& token, const std::string& run_id,
                          int64_t after_seq, const std::function<bool(const json&)>& stop_after) {
  RunStream stream;
  std::string pending;
  bool stopped = false;
  // A run that never ends must fail the test, not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto res = client.Get(
      "/runs/" + run_id + "/events?after_seq=" + std::to_string(after_seq), bearer(token),
      [&](const httplib::Response& response) {
        // Recorded here because the result is empty once the receiver below cancels the request,
        // and the status would be lost with it.
        stream.status = response.status;
        return true;
      },
      [&](const char* data, size_t size) {
        // Looked at when bytes arrive, so it ends a stream that keeps sending. Cancelling here
        // also leaves transport_error true, so test timed_out first to tell the two apart.
        if (std::chrono::steady_clock::now() > deadline) {
          stream.timed_out = true;
          return false;
        }
        stream.body.append(data, size);
        pending.append(data, size);
        // A chunk may end inside a frame. From "data: 1\n\ndata: 2" the first frame is delivered
        // and "data: 2" waits in pending for its blank line.
        for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
          for (auto& frame : parse_sse(pending.substr(0, end + 2))) {
            stream.frames.push_back(frame);
            if (stop_after && stop_after(frame)) stopped = true;
          }
          pending.erase(0, end + 2);
          // The frame that asked to stop is kept as the last one; later frames of the same chunk
          // stay out of frames, though body has them.
          if (stopped) return false;
        }
        return true;
      });
  if (res) stream.status = res->status;
  // Stopping on purpose also leaves no result, so that case must not count as a broken connection.
  stream.transport_error = !res && !stopped;
  if (stream.status != 200 && res) stream.body = res->body;
  return stream;
}

std::vector<std::string> stream_violations(const std::vector<json>& frames, const std::string& run_id,
                                           const std::string& thread_id, int64_t after_seq) {
  std::vector<std::string> violations;
  int64_t cursor = after_seq;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    const std::string where = "frame " + std::to_string(i) + " " + frame.dump().substr(0, 160) + ": ";
    // An invalid frame is reported and skipped before its fields are read, since the lookups below
    // rely on them being there. It does not move the cursor.
    if (const auto violation = frame_violation(frame)) {
      violations.push_back(where + *violation);
      continue;
    }
    if (frame["runId"] != run_id || frame["threadId"] != thread_id)
      violations.push_back(where + "lineage differs");
    // These frames take no number of their own: they repeat the cursor and leave it where it is.
    if (frame.contains("afterSeq")) {
      if (frame["afterSeq"] != cursor) violations.push_back(where + "afterSeq is not the delivered position");
      continue;
    }
    if (frame["seq"] != cursor + 1)
      violations.push_back(where + "expected seq " + std::to_string(cursor + 1));
    // Follows the number received, not the one expected, so a gap is reported once: from 0, frames
    // 1, 2, 4, 5 give a single violation, at 4.
    cursor = frame["seq"].get<int64_t>();
  }
  return violations;
}

std::vector<std::string> frame_types(const std::vector<json>& frames) {
  std::vector<std::string> types;
  for (const auto& frame : frames) types.push_back(frame.value("type", "?"));
  return types;
}

}  // namespace tavrin::service::testing
