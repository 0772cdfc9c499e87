/*
 * Gives route handlers their common checks and encoders. A request check that fails writes the
 * refusal into the response itself and reports that through its return value, so the handler must
 * return without answering again. Body reading goes from size to depth, syntax and finally object
 * type, and stops at the first failure. The loopback checks share one parser that strips scheme,
 * host and port and leaves the rest for each caller to judge.
 */
#include "http/http_support.h"

#include <cctype>

#include "http/bounded_json.h"
#include "http/service_context.h"

namespace tavrin::service {
namespace {

// Host part after "http://": answers the rest after host and optional port, or nothing.
std::optional<std::string_view> after_loopback_authority(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  bool matched = false;
  // Just a prefix is compared, so the host "localhost.example" gets through here with ".example"
  // left over. Callers must inspect the rest, as both loopback checks below do.
  for (const std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    if (text.starts_with(host)) {
      text.remove_prefix(host.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  if (text.starts_with(":")) {
    text.remove_prefix(1);
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // At most five digits reach std::stoi, so it cannot overflow. Port 65535 passes; 65536 and a
    // colon without digits do not.
    if (digits == 0 || digits > 5 || std::stoi(std::string(text.substr(0, digits))) > 65535)
      return std::nullopt;
    text.remove_prefix(digits);
  }
  return text;
}

}  // namespace

// Bytes that are not valid UTF-8 become the replacement character; with its default error handler,
// dump would throw on them.
void send_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // The HTTP library compresses a bare "application/json" at Brotli's slowest setting whenever the
  // client accepts it: about a second for a long history, for a peer on the same machine. Naming the
  // charset keeps answers uncompressed.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// The server reads bodies up to the size of a history upload, so a refusal never leaves a client
// writing into a closed connection; every other route refuses past 1 MiB once the body is in.
bool refuse_oversize_body(const httplib::Request& req, httplib::Response& res, ErrorForm form) {
  // A body of exactly 1048576 bytes still passes.
  if (req.body.size() <= kMaxBodyBytes) return false;
  send_refusal(res, kBodyTooLarge, form);
  return true;
}

std::optional<nlohmann::json> read_json_object(const httplib::Request& req, httplib::Response& res,
                                               ErrorForm form) {
  if (refuse_oversize_body(req, res, form)) return std::nullopt;
  auto parsed = parse_bounded_json(req.body);
  if (parsed.failure == JsonReadFailure::kTooDeep) {
    send_refusal(res, kJsonTooDeep, form);
    return std::nullopt;
  }
  if (parsed.failure != JsonReadFailure::kNone) {
    send_refusal(res, kJsonInvalid, form);
    return std::nullopt;
  }
  auto& body = parsed.value;
  if (!body.is_object()) {
    send_refusal(res, kBodyNotObject, form);
    return std::nullopt;
  }
  return body;
}

FieldResult text_field(const nlohmann::json& body, const char* key, bool required, httplib::Response& res,
                       ErrorForm form) {
  const auto it = body.find(key);
  // A required null falls through to the type check and is refused as not a string; an optional
  // null counts as absent, with failed left false.
  if (it == body.end() || (it->is_null() && !required)) {
    if (required) send_refusal(res, field_required(key), form);
    return {std::nullopt, required};
  }
  if (!it->is_string()) {
    send_refusal(res, field_not_string(key), form);
    return {std::nullopt, true};
  }
  return {it->get<std::string>(), false};
}

std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // A header that holds the scheme and its space but nothing after them carries no token.
  if (header.size() <= kScheme.size()) return {};
  std::string scheme = header.substr(0, kScheme.size());
  // The scheme is compared without regard to case; the token after it is returned unchanged.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  return header.substr(kScheme.size());
}

std::optional<User> require_user(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string token = bearer_token(req);
  if (token.empty()) {
    send_refusal(res, kAuthenticationRequired);
    return std::nullopt;
  }
  auto user = ctx.auth.authenticate(token);
  // A missing token and a rejected one get the same status and code but different messages.
  if (!user) send_refusal(res, kTokenInvalid);
  return user;
}

bool is_loopback_origin(std::string_view origin) {
  const auto rest = after_loopback_authority(origin);
  return rest && rest->empty();
}

bool is_loopback_redirect_uri(std::string_view uri) {
  for (const char c : uri) {
    const auto u = static_cast<unsigned char>(c);
    // These characters are refused anywhere in the address, path and query included. The cast
    // above is needed because the character functions are undefined for negative values.
    if (std::isspace(u) || std::iscntrl(u) || c == '\\' || c == '@' || c == '#') return false;
  }
  const auto rest = after_loopback_authority(uri);
  // A query straight after the host or port is refused; it needs a "/" before it.
  return rest && (rest->empty() || rest->front() == '/');
}

std::string url_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Works byte by byte: a space becomes "%20", "/" (0x2F) becomes "%2F", and a two-byte UTF-8
    // letter gives two escapes.
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0x0f]);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      // The output is not scanned again, so the ampersands written here stay single. Text that was
      // already escaped would have its ampersands escaped a second time.
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Both kinds of quote are replaced so that the result can also stand inside a quoted
      // attribute, as decision_form needs.
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavrin::service
