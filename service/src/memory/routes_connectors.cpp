// Connectors: the catalog, the user's connections, connecting by key, and the browser authorisation that
// the service completes itself through a local consent page.
#include <algorithm>

#include "http/http_support.h"
#include "http/local_page.h"
#include "http/routes.h"
#include "memory/connectors.h"

namespace tavrin::service {
namespace {

constexpr const char* kCloseNote = "<p class=\"note\">You can close this window and return to Tavrin.</p>";
// Every grant call in these routes passes this same value: issuing, peeking, redeeming, declining
// and listing refusals. A call with a different one would no longer be asking about the grants
// that the start route issues.
constexpr std::string_view kConsentGrant = "connector";

// The catalog entry named by the path, or a 404 answer.
const ConnectorSpec* connector_in_path(const httplib::Request& req, httplib::Response& res) {
  // Each route that calls this must keep the connector id as the first capture group of its
  // pattern.
  const std::string id = req.matches[1].str();
  const ConnectorSpec* spec = find_connector(id);
  // On null the refusal is already written to the response, so callers return at once and send
  // nothing more.
  if (!spec) send_refusal(res, unknown_connector(id), ErrorForm::kText);
  return spec;
}

// Neither handler asks for a signed-in user. The secret in the path leads to a grant, and the
// grant supplies both the connector (its subject) and the user to connect.
void register_consent_pages(httplib::Server& server, ServiceContext& ctx) {
  // Static storage lets both lambdas use the text without capturing it, even though they run after
  // this function has returned.
  static constexpr const char* kExpired =
      "<p>This connection request is no longer valid. Start again from Tavrin.</p>";

  server.Get(R"(/connections/oauth/consent/([0-9a-f]{64}))", [&ctx](const httplib::Request& req,
                                                                    httplib::Response& res) {
    const auto grant = ctx.account.grants.peek(req.matches[1].str(), kConsentGrant);
    // A secret with no grant and a grant whose connector is not in the catalog both end as a null
    // spec, so one check answers both with the same page.
    const ConnectorSpec* spec = grant ? find_connector(grant->subject) : nullptr;
    if (!spec) return send_local_page(res, 404, "Link expired", kExpired);
    const std::string name = html_escape(spec->name);
    send_local_page(res, 200, "Connect " + std::string(spec->name) + " to Tavrin",
                    "<p>Tavrin is asking to use " + name + " on your behalf: it will be able to read " +
                        html_escape(spec->access) + ".</p>" +
                        decision_form(req.path, "allow", "Allow", "deny", "Deny") +
                        "<p class=\"note\">Consent screen of the local Tavrin service: nothing leaves this "
                        "machine.</p>");
  });

  // Approval is a POST so that merely opening (or prefetching) the address never connects anything; the
  // secret is spent by the first answer, whichever it is.
  server.Post(R"(/connections/oauth/consent/([0-9a-f]{64}))",
              [&ctx](const httplib::Request& req, httplib::Response& res) {
                // Only the exact value "allow" approves. A missing or unexpected decision field
                // counts as a refusal, so a malformed form cannot connect anything.
                const bool allowed = req.get_param_value("decision") == "allow";
                const auto grant = allowed ? ctx.account.grants.redeem(req.matches[1].str(), kConsentGrant)
                                           : ctx.account.grants.decline(req.matches[1].str(), kConsentGrant);
                const ConnectorSpec* spec = grant ? find_connector(grant->subject) : nullptr;
                // This check comes before the decision is looked at, so denying through a dead
                // link also shows the expired page, not a cancellation.
                if (!spec) return send_local_page(res, 404, "Link expired", kExpired);
                const std::string name = html_escape(spec->name);
                if (!allowed) {
                  return send_local_page(res, 200, "Connection cancelled",
                                         "<p>" + name + " was not connected.</p>" + kCloseNote);
                }
                // The user comes from the grant, since this request was never matched to a
                // signed-in user.
                ctx.account.connections.connect_authorised(grant->user_id, std::string(spec->id));
                send_local_page(res, 200, std::string(spec->name) + " is connected",
                                "<p>Tavrin can now use " + name + ".</p>" + kCloseNote);
              });
}

}  // namespace

// The handlers keep a reference to the context, so it must outlive the server's last request.
void register_connector_routes(httplib::Server& server, ServiceContext& ctx) {
  register_consent_pages(server, ctx);

  server.Get("/connections/catalog", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!require_user(ctx, req, res)) return;
    send_json(res, 200, catalog_json());
  });

  server.Get("/connections", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // A browser authorisation the user turned down is listed, so the app waiting on it can stop.
    const auto stored = ctx.account.connections.list(user->id);
    auto connections = nlohmann::json::array();
    for (const auto& c : stored) {
      connections.push_back(
          {{"id", c.connector_id}, {"connected", c.connected}, {"connectedAt", c.connected_at}});
    }
    for (const auto& id : ctx.account.grants.declined_subjects(user->id, kConsentGrant)) {
      // An earlier refusal is left out once the connector is connected. If the user denies, starts
      // again and allows, the app sees only the live connection.
      const bool connected = std::any_of(stored.begin(), stored.end(), [&](const ConnectionRecord& c) {
        return c.connector_id == id && c.connected;
      });
      if (!connected) connections.push_back({{"id", id}, {"connected", false}, {"declined", true}});
    }
    send_json(res, 200, {{"connections", connections}});
  });

  server.Post(
      R"(/connections/oauth/([^/]+)/start)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto user = require_user(ctx, req, res);
        if (!user) return;
        const ConnectorSpec* spec = connector_in_path(req, res);
        if (!spec) return;
        // This is the mirror of the check in the key route: a connector is connected either
        // through consent or by key, according to its auth type.
        if (spec->auth_type != kOAuth2) {
          return send_refusal(res, connector_not_oauth(spec->name), ErrorForm::kText);
        }
        // A newer request makes every earlier link for this connector dead.
        const auto secret = ctx.account.grants.issue(user->id, kConsentGrant, std::string(spec->id), true);
        // The path must stay in step with the consent routes above, whose patterns accept only a
        // secret of 64 lower-case hex digits.
        send_json(res, 200, {{"url", ctx.origin + "/connections/oauth/consent/" + secret}});
      });

  // The group stops at a slash, so this pattern cannot swallow the longer oauth paths.
  server.Post(R"(/connections/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const ConnectorSpec* spec = connector_in_path(req, res);
    if (!spec) return;
    if (spec->auth_type != kApiKey) {
      return send_refusal(res, connector_oauth_only(spec->name), ErrorForm::kText);
    }
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto key = text_field(*body, "apiKey", true, res, ErrorForm::kText);
    // Nothing is sent here, because text_field was handed the response to refuse a bad field
    // itself.
    if (!key.value) return;
    // The key is checked against this connector's own spec before anything is stored, so a refused
    // key leaves the existing connection as it was.
    if (const auto problem = key_problem(*spec, *key.value))
      return send_refusal(res, connector_key_invalid(*problem), ErrorForm::kText);
    ctx.account.connections.connect_with_key(user->id, std::string(spec->id), *key.value);
    send_json(res, 200, {{"ok", true}});
  });

  server.Delete(R"(/connections/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const ConnectorSpec* spec = connector_in_path(req, res);
    if (!spec) return;
    // A false result becomes a refusal, so the client gets ok only when remove reports success.
    if (!ctx.account.connections.remove(user->id, std::string(spec->id)))
      return send_refusal(res, connector_not_connected(spec->name), ErrorForm::kText);
    send_json(res, 200, {{"ok", true}});
  });
}

}  // namespace tavrin::service
