// Sign-in: the stand-in for the identity provider (a form that posts an email), code exchange, refresh
// rotation, the principal, and the access tokens users create for themselves.
#include <string>

#include "account/sign_in_page.h"
#include "http/http_support.h"
#include "http/refusals.h"
#include "http/routes.h"

namespace tavrin::service {
namespace {

// Used by both the code exchange and the refresh, so a client can read the two answers in the same
// way.
nlohmann::json token_answer(const TokenPair& pair) {
  return {{"accessToken", pair.access_token},
          {"refreshToken", pair.refresh_token},
          {"user", {{"id", pair.user.id}, {"email", pair.user.email}}}};
}

// What the sign-in steps hand on to each other. screen_hint is optional and stays empty when
// absent; it only affects the page's wording.
struct SignInQuery {
  std::string redirect_uri;
  std::string state;
  std::string screen_hint;
};

// Reads and checks redirect_uri and state; answers 400 when they are missing or unsafe.
std::optional<SignInQuery> sign_in_query(const httplib::Request& req, httplib::Response& res) {
  // A missing parameter reads as an empty string, which is why presence is tested separately
  // below.
  SignInQuery query{req.get_param_value("redirect_uri"), req.get_param_value("state"),
                    req.get_param_value("screen_hint")};
  if (!req.has_param("redirect_uri") || query.redirect_uri.empty()) {
    send_refusal(res, kRedirectUriRequired);
    return std::nullopt;
  }
  // The sign-in code is later sent to this address, so each route that takes the address runs this
  // check before using it.
  if (!is_loopback_redirect_uri(query.redirect_uri)) {
    send_refusal(res, kRedirectUriNotLoopback);
    return std::nullopt;
  }
  // Only presence is required: "state=" with nothing after it passes and is handed back empty.
  if (!req.has_param("state")) {
    send_refusal(res, kStateRequired);
    return std::nullopt;
  }
  return query;
}

}  // namespace

// Sign-in runs through these routes in order: authorize-url gives the link to the page, the page
// posts an email, the redirect carries a code back to the client, and /auth/token turns that code
// into tokens that /auth/refresh renews. The handlers that use ctx hold it by reference, so it
// must outlive the server's handling of requests.
void register_auth_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/auth/authorize-url", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto query = sign_in_query(req, res);
    if (!query) return;
    // Each value is encoded on its own. A redirect_uri with its own "&" would otherwise be cut
    // there and its rest read as further parameters of this link.
    std::string url = ctx.origin + "/auth/sign-in?redirect_uri=" + url_encode(query->redirect_uri) +
                      "&state=" + url_encode(query->state);
    if (!query->screen_hint.empty()) url += "&screen_hint=" + url_encode(query->screen_hint);
    send_json(res, 200, {{"url", url}});
  });

  server.Get("/auth/sign-in", [](const httplib::Request& req, httplib::Response& res) {
    const auto query = sign_in_query(req, res);
    if (!query) return;
    res.set_content(sign_in_page(query->redirect_uri, query->state, query->screen_hint, ""),
                    "text/html; charset=utf-8");
  });

  server.Post("/auth/sign-in", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // The form sends these values back as hidden fields, and httplib puts form fields among the
    // request parameters, so the same reader works here. They are checked again because a client
    // can post without having loaded the page.
    const auto query = sign_in_query(req, res);
    if (!query) return;
    const auto email = normalise_email(req.get_param_value("email"));
    // Shows the form again with the same hidden values, so the user can correct the email and
    // carry on with the same sign-in.
    if (!email) {
      res.status = 400;
      res.set_content(
          sign_in_page(query->redirect_uri, query->state, query->screen_hint, "Enter a valid email address."),
          "text/html; charset=utf-8");
      return;
    }
    // The code is issued together with the redirect address, which /auth/token can pass back for
    // the exchange.
    const std::string code = ctx.auth.issue_code(ctx.auth.user_for_email(*email), query->redirect_uri);
    // Keeps a query the client already has: an address ending in "/cb" gets "?code=...", one
    // ending in "/cb?a=1" gets "&code=...".
    const char separator = query->redirect_uri.find('?') == std::string::npos ? '?' : '&';
    res.status = 302;
    // state goes back as it came, so the client can match this redirect to the sign-in it started.
    res.set_header("Location", query->redirect_uri + separator + "code=" + url_encode(code) +
                                   "&state=" + url_encode(query->state));
  });

  server.Post("/auth/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto code = text_field(*body, "code", true, res);
    // The field is required, so no value means text_field has already answered.
    if (!code.value) return;
    const auto redirect_uri = text_field(*body, "redirect_uri", false, res);
    // Here a missing value is allowed and goes on to exchange_code as nullopt; only a failed field
    // ends the request.
    if (redirect_uri.failed) return;
    const auto pair = ctx.auth.exchange_code(*code.value, redirect_uri.value);
    if (!pair) return send_refusal(res, kSignInCodeInvalid);
    send_json(res, 200, token_answer(*pair));
  });

  server.Post("/auth/refresh", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto token = text_field(*body, "refresh_token", true, res);
    if (!token.value) return;
    const auto pair = ctx.auth.refresh(*token.value);
    if (!pair) return send_refusal(res, kRefreshTokenInvalid);
    // The answer has a refresh token as well as an access token, so a client should store both in
    // place of the old ones.
    send_json(res, 200, token_answer(*pair));
  });

  // Signing out ends the sign-in on the service too: its refresh token can no longer renew it, and its
  // access tokens (and the streams they hold open) stop working. Answers ok whether or not the tokens were
  // still known, so a client can always finish its own sign-out.
  server.Post("/auth/sign-out", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::string refresh_token;
    // The body is optional, so a client that has only its access token can sign out with the
    // header alone. A body that is sent must still be a JSON object.
    if (!req.body.empty()) {
      const auto body = read_json_object(req, res);
      if (!body) return;
      const auto token = text_field(*body, "refresh_token", false, res);
      if (token.failed) return;
      refresh_token = token.value.value_or("");
    }
    const std::string access_token = bearer_token(req);
    // Either token is enough; with neither there is no sign-in to end.
    if (refresh_token.empty() && access_token.empty()) {
      return send_refusal(res, kSignOutNeedsToken);
    }
    send_json(res, 200, {{"ok", true}, {"signedOut", ctx.auth.sign_out(refresh_token, access_token)}});
  });

  server.Get("/me", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    send_json(res, 200, {{"user", {{"id", user->id}, {"email", user->email}}}});
  });

  server.Post("/tokens", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto name = body->find("name");
    // The checks run left to right, so the text is only read once it is known to be a string. The
    // limit is 100 bytes, not characters.
    if (name == body->end() || !name->is_string() || name->get<std::string>().empty() ||
        name->get<std::string>().size() > 100) {
      return send_refusal(res, kTokenNameInvalid, ErrorForm::kText);
    }
    const auto created = ctx.auth.create_user_token(*user, name->get<std::string>());
    // The token itself is in this answer but not in the list from GET /tokens, which has only its
    // prefix, so the client must show or store it now.
    send_json(res, 200,
              {{"id", created.id},
               {"name", created.name},
               {"token", created.token},
               {"token_prefix", created.token_prefix},
               {"created_at", created.created_at},
               {"last_used_at", nullptr},
               {"revoked_at", nullptr}});
  });

  server.Get("/tokens", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // Unset times stay in the answer as null, in the same shape the create route uses.
    const auto nullable = [](const std::optional<std::string>& value) {
      return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    auto tokens = nlohmann::json::array();
    for (const auto& token : ctx.auth.list_user_tokens(user->id)) {
      tokens.push_back({{"id", token.id},
                        {"name", token.name},
                        {"token_prefix", token.token_prefix},
                        {"created_at", token.created_at},
                        {"last_used_at", nullable(token.last_used_at)},
                        {"revoked_at", nullable(token.revoked_at)}});
    }
    send_json(res, 200, {{"tokens", tokens}});
  });

  server.Delete(R"(/tokens/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // The token id comes from the path and the user id from the sign-in; the store needs both to
    // find the token.
    if (!ctx.auth.revoke_user_token(user->id, req.matches[1].str())) {
      return send_refusal(res, kTokenNotFound);
    }
    send_json(res, 200, {{"ok", true}});
  });
}

}  // namespace tavrin::service
