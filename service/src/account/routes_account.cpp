// The account routes: devices, model keys, feedback and account deletion.
#include <algorithm>
#include <string>

#include "account/account_services.h"
#include "http/http_support.h"
#include "http/routes.h"

namespace tavrin::service {
namespace {

constexpr size_t kFeedbackMaxChars = 10000;
constexpr std::string_view kFeedbackKinds[] = {"bug", "feature", "other"};

// Counts UTF-8 characters, not bytes, so a limit in characters means what the user typed.
size_t utf8_length(std::string_view text) {
  size_t count = 0;
  // Bytes of the form 10xxxxxx continue a character and add nothing; other bytes start one. A
  // two-byte letter such as 0xC3 0xA9 therefore counts 1 + 0 = 1.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A required text member; a 400 answer names it otherwise.
std::optional<std::string> required_text(const nlohmann::json& body, const char* key,
                                         httplib::Response& res) {
  // On nullopt the refusal is already in res, so callers just return.
  return text_field(body, key, true, res).value;
}

// Keeps the member in the answer as null when there is no value, so clients can rely on the key
// being there.
nlohmann::json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Sends the stored name and the custom name side by side; nothing here chooses between them.
nlohmann::json device_json(const DeviceRecord& device) {
  nlohmann::json answer = {{"id", device.id},
                           {"name", device.name},
                           {"custom_name", nullable(device.custom_name)},
                           {"install_id", device.install_id},
                           {"is_primary", device.is_primary},
                           {"last_seen_at", nullable(device.last_seen_at)}};
  // Absent rather than null: the panel reads them as optional texts.
  if (device.model) answer["model"] = *device.model;
  if (device.platform) answer["platform"] = *device.platform;
  return answer;
}

// Shared by the device routes. Those that change something call it after the change, so the client
// gets the new list without a second request.
nlohmann::json devices_answer(ServiceContext& ctx, const User& user) {
  auto devices = nlohmann::json::array();
  for (const auto& device : ctx.account.devices.list(user.id)) devices.push_back(device_json(device));
  return {{"devices", devices}};
}

// Each handler goes from sign-in to body to fields to store and stops at the first step that
// fails, since that step has already answered. The store gets the user id from the sign-in, not
// from the body.
void register_device_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/devices", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string install_id = req.get_header_value(kInstallIdHeader);
    auto answer = devices_answer(ctx, *user);
    // A missing header reads as an empty string, so both cases are answered as "unknown".
    answer["thisInstallId"] = install_id.empty() ? "unknown" : install_id;
    send_json(res, 200, answer);
  });

  server.Put("/devices/primary", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto device_id = required_text(*body, "deviceId", res);
    if (!device_id) return;
    if (!ctx.account.devices.set_primary(user->id, *device_id)) return send_refusal(res, kDeviceNotFound);
    send_json(res, 200, devices_answer(ctx, *user));
  });

  server.Put("/devices/rename", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto device_id = required_text(*body, "deviceId", res);
    if (!device_id) return;
    const auto name = required_text(*body, "name", res);
    if (!name) return;
    // Counts characters, so 120 two-byte letters (240 bytes) still fit. This check lets an empty
    // name through, which rename takes as clearing the custom name.
    if (utf8_length(*name) > kDeviceNameMaxChars) return send_refusal(res, kDeviceNameTooLong);
    if (!ctx.account.devices.rename(user->id, *device_id, *name)) return send_refusal(res, kDeviceNotFound);
    send_json(res, 200, devices_answer(ctx, *user));
  });

  // The watch agent reports the machine it runs on each time it syncs.
  server.Post("/devices/report", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto install_id = required_text(*body, "installId", res);
    if (!install_id) return;
    const auto name = required_text(*body, "name", res);
    if (!name) return;
    const auto model = text_field(*body, "model", false, res);
    const auto platform = text_field(*body, "platform", false, res);
    // For an optional field an empty value can just mean it was absent, so only the failed flag
    // says that an answer was already sent. Absent fields go on as nullopt, and the store then
    // keeps what it has.
    if (model.failed || platform.failed) return;
    // The install id is limited in bytes and the name in characters: an id of 200 bytes passes and
    // one of 201 is refused.
    if (install_id->empty() || install_id->size() > 200 || utf8_length(*name) > kDeviceNameMaxChars)
      return send_refusal(res, kDeviceReportInvalid);
    // The braces fill DeviceReport by position. Model and platform have the same type, so swapping
    // them would still compile.
    ctx.account.devices.report(user->id, {*install_id, *name, model.value, platform.value});
    send_json(res, 200, devices_answer(ctx, *user));
  });
}

// Keys only travel inwards on these routes: the answers carry a provider, a flag and a time, but
// no key text.
void register_model_key_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/model-keys", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    auto keys = nlohmann::json::array();
    for (const auto& key : ctx.account.model_keys.list(user->id)) {
      // The flag is derived from the time, so the two cannot disagree: a key is configured exactly
      // when updatedAt is not null.
      keys.push_back({{"provider", key.provider},
                      {"configured", key.updated_at.has_value()},
                      {"updatedAt", nullable(key.updated_at)}});
    }
    send_json(res, 200, {{"keys", keys}, {"activeSource", ctx.account.model_keys.active_source(user->id)}});
  });

  server.Put("/model-keys/active", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res);
    if (!body) return;
    const auto source = required_text(*body, "source", res);
    if (!source) return;
    // Both refusals return from inside the switch, so the answer below is reached only after the
    // source was stored.
    switch (ctx.account.model_keys.set_active(user->id, *source)) {
      case SourceChange::kUnknown:
        return send_refusal(res, unknown_model_source(*source), ErrorForm::kText);
      case SourceChange::kNotConfigured:
        return send_refusal(res, model_source_not_configured(*source), ErrorForm::kText);
      case SourceChange::kSet:
        break;
    }
    send_json(res, 200, {{"activeSource", *source}});
  });

  // The pattern takes a single path segment as the provider. A POST to /model-keys/active lands
  // here too, with "active" as the provider, and is refused as unknown.
  server.Post(R"(/model-keys/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const std::string provider = req.matches[1].str();
    if (!is_key_provider(provider))
      return send_refusal(res, unknown_model_provider(provider), ErrorForm::kText);
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto key = body->find("apiKey");
    // The order matters: the iterator must be valid before is_string, and get<std::string> throws
    // on a value that is not a string.
    if (key == body->end() || !key->is_string() || !plausible_api_key(key->get<std::string>()))
      return send_refusal(res, kModelKeyInvalid, ErrorForm::kText);
    ctx.account.model_keys.save(user->id, provider, key->get<std::string>());
    send_json(res, 200, {{"ok", true}});
  });

  server.Delete(R"(/model-keys/([^/]+))", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // The provider is not checked against the known list here; an unknown one has no row to delete
    // and gets the same refusal as a key that was never saved.
    if (!ctx.account.model_keys.remove(user->id, req.matches[1].str()))
      return send_refusal(res, kModelKeyNotSaved);
    send_json(res, 200, {{"ok", true}});
  });
}

}  // namespace

// The handlers hold ctx by reference and run long after this returns, so ctx must live as long as
// the server handles requests.
void register_account_routes(httplib::Server& server, ServiceContext& ctx) {
  register_device_routes(server, ctx);
  register_model_key_routes(server, ctx);

  server.Post("/feedback", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // Tested before the body is read, so a switched-off feedback route gives the same answer
    // whatever was sent.
    if (ctx.config.feedback_unavailable) return send_refusal(res, kFeedbackUnavailable, ErrorForm::kText);
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto message = body->find("message");
    const auto kind = body->find("kind");
    // Type checks come before the conversions, which would throw on a number or null. Exactly
    // 10000 characters are accepted.
    if (message == body->end() || !message->is_string() || message->get<std::string>().empty() ||
        utf8_length(message->get<std::string>()) > kFeedbackMaxChars)
      return send_refusal(res, kFeedbackMessageInvalid, ErrorForm::kText);
    // The match is exact and case-sensitive: "bug" is accepted, "Bug" is not.
    if (kind == body->end() || !kind->is_string() ||
        std::find(std::begin(kFeedbackKinds), std::end(kFeedbackKinds), kind->get<std::string>()) ==
            std::end(kFeedbackKinds))
      return send_refusal(res, kFeedbackKindInvalid, ErrorForm::kText);
    ctx.account.settings.add_feedback(user->id, kind->get<std::string>(), message->get<std::string>());
    send_json(res, 200, {{"ok", true}});
  });

  server.Delete("/account", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // The request names no account; the one deleted is the one signed in.
    ctx.account.settings.delete_user(user->id);
    send_json(res, 200, {{"ok", true}});
  });
}

}  // namespace tavrin::service
