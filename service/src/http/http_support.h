// Small helpers shared by the route handlers: JSON answers, request bodies, bearer
// authentication, loopback address checks, URL encoding.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "account/auth_store.h"
#include "http/refusals.h"

namespace tavrin::service {

struct ServiceContext;

inline constexpr size_t kMaxBodyBytes = 1024 * 1024;
// History uploads carry a whole export.
inline constexpr size_t kMaxUploadBytes = 100 * 1024 * 1024;

void send_json(httplib::Response& res, int status, const nlohmann::json& body);

// Answers 413 for a body over 1 MiB (only history uploads may be larger) and says so.
bool refuse_oversize_body(const httplib::Request& req, httplib::Response& res,
                          ErrorForm form = ErrorForm::kNested);

// The body as a JSON object; otherwise answers 413 or 400 and gives nothing.
std::optional<nlohmann::json> read_json_object(const httplib::Request& req, httplib::Response& res,
                                               ErrorForm form = ErrorForm::kNested);

// A text member: absent (or null when optional) gives an empty optional and, when required, a 400 answer.
// A member of another type always answers 400. `failed` tells the two cases apart.
struct FieldResult {
  std::optional<std::string> value;
  bool failed = false;
};
FieldResult text_field(const nlohmann::json& body, const char* key, bool required, httplib::Response& res,
                       ErrorForm form = ErrorForm::kNested);

// The signed-in user, or a 401 answer.
std::optional<User> require_user(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);
// The bearer token of the Authorization header, or empty.
std::string bearer_token(const httplib::Request& req);

// http://localhost[:PORT], http://127.0.0.1[:PORT] or http://[::1][:PORT], nothing after.
bool is_loopback_origin(std::string_view origin);
// A loopback origin followed by an optional path that starts with "/"; no user info, fragment or white space.
bool is_loopback_redirect_uri(std::string_view uri);

std::string url_encode(std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace tavrin::service
