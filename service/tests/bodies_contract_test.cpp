// Hostile bodies on every route that reads one: nested far deeper than any real request, wide, and larger
// than the route takes. Each is answered with a 4xx (never a 5xx or a dead process), both by the sanitizer
// build and by the service as it ships, whose deeper stack once let a deep body through to a recursive copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol_client.h"
#include "service_process.h"

namespace tavrin::service::testing {
namespace {

struct Route {
  const char* method;
  std::string path;
  bool reads_body = true;  // false: the route ignores any body, and may well succeed with one
};

// Every route that takes a body. Signing out and DELETE /account come last: they end the sign-in and the
// user the others run as.
std::vector<Route> body_routes() {
  const std::string hex(64, 'a');
  return {{"POST", "/auth/token"},
          {"POST", "/auth/refresh"},
          {"POST", "/tokens"},
          {"DELETE", "/tokens/tok_missing", false},
          {"PATCH", "/preferences"},
          {"POST", "/chat"},
          {"DELETE", "/sessions/thr_missing", false},
          {"PUT", "/devices/primary"},
          {"PUT", "/devices/rename"},
          {"POST", "/devices/report"},
          {"PUT", "/model-keys/active"},
          {"POST", "/model-keys/anthropic"},
          {"DELETE", "/model-keys/anthropic", false},
          {"POST", "/feedback"},
          {"PUT", "/billing/soft-cap"},
          {"POST", "/billing/checkout"},
          {"POST", "/billing/portal", false},
          {"POST", "/billing/checkout/" + hex, false},
          {"POST", "/billing/portal/" + hex, false},
          {"POST", "/builds/build-missing/interrupt", false},
          {"POST", "/runs/run_missing/cancel", false},
          {"POST", "/connections/linear"},
          {"DELETE", "/connections/linear", false},
          {"POST", "/connections/oauth/github/start", false},
          {"POST", "/connections/oauth/consent/" + hex, false},
          {"POST", "/ingest/upload?source=chatgpt"},
          {"POST", "/me/rules/rule%2Fmissing/accept", false},
          {"POST", "/me/corrections"},
          {"POST", "/me/corrections/remove"},
          {"POST", "/notifications/ntf_missing/read", false},
          {"POST", "/notifications/ntf_missing/claim", false},
          {"POST", "/auth/sign-in?redirect_uri=http%3A%2F%2Flocalhost%3A4747%2Fcallback&state=s"},
          {"POST", "/auth/sign-out"},
          {"DELETE", "/account", false}};
}

std::string nested(size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

enum class Refused { kAlways, kWhereRead, kMaybe };

struct Body {
  const char* name;
  std::string text;
  Refused refused;  // a 4xx on every route, on the routes that read a body, or anything but a 5xx
};

std::vector<Body> hostile_bodies() {
  std::string wide = "{";
  for (int i = 0; i < 20000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[1,{},\"v\"]";
  wide += "}";
  std::string long_array = "[";
  for (int i = 0; i < 150000; ++i) long_array += i ? ",0" : "0";
  long_array += "]";
  return {
      // The shape that once took the service down: deep JSON where an object is expected, well formed.
      {"deep object", "{\"preferences\":" + nested(40000, "{\"a\":", "}", "1") + "}", Refused::kWhereRead},
      {"deep array", nested(200000, "[", "]", ""), Refused::kWhereRead},
      {"deep and unclosed", std::string(300000, '['), Refused::kWhereRead},
      {"deep inside strings is fine",
       "{\"message\":\"" + std::string(20000, '[') + "\",\"name\":\"x\",\"preferences\":{}}",
       Refused::kMaybe},
      {"wide object", "{\"preferences\":" + wide + ",\"message\":" + wide + "}", Refused::kMaybe},
      {"long array", long_array, Refused::kMaybe},
      // Larger than any route but the history upload takes: refused before it is read.
      {"huge", "{\"message\":\"" + std::string(3 * 1024 * 1024 / 2, 'x') + "\"}", Refused::kAlways},
  };
}

class HostileBodies : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileBodies, EveryRouteAnswersA4xxAndTheServiceLives) {
  ServiceProcess service(ServiceOptions{.binary = GetParam()});
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "fuzz@example.com");
  const auto bodies = hostile_bodies();
  for (const auto& route : body_routes()) {
    for (const auto& body : bodies) {
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " with " + body.name);
      // A connection per request: a refusal may close it before the body was read.
      auto fresh = service.client();
      httplib::Request request;
      request.method = route.method;
      request.path = route.path;
      request.headers = bearer(user.access_token);
      request.body = body.text;
      request.set_header("Content-Type", "application/json");
      const auto res = fresh->send(request);
      ASSERT_TRUE(res) << "no answer: " << httplib::to_string(res.error());
      EXPECT_LT(res->status, 500) << res->body.substr(0, 200);
      if (body.refused == Refused::kAlways || (body.refused == Refused::kWhereRead && route.reads_body)) {
        EXPECT_GE(res->status, 400) << res->body.substr(0, 200);
      }
      ASSERT_EQ(client->Get("/health")->status, 200) << "the service died";
    }
  }
  EXPECT_TRUE(service.running());
}

// The preferences that were merged stay readable: a refused body left nothing half-stored.
TEST_P(HostileBodies, ADeepPreferencesPatchIsRefusedAndTheStoredPreferencesStayReadable) {
  ServiceProcess service(ServiceOptions{.binary = GetParam()});
  auto client = service.client();
  const auto user = sign_in_through_form(*client, "prefs@example.com");
  const auto patch = [&](const std::string& body) {
    return client->Patch("/preferences", bearer(user.access_token), body, "application/json")->status;
  };
  EXPECT_EQ(patch(R"({"preferences":{"anonymousMode":true,"theme":{"accent":"teal"}}})"), 200);
  EXPECT_EQ(patch("{\"preferences\":{\"x\":" + nested(70, "{\"a\":", "}", "1") + "}}"), 400);
  // Within the depth limit but growing the stored object past its cap, one patch after another.
  const std::string chunk(40 * 1024, 'y');
  EXPECT_EQ(patch(R"({"preferences":{"one":")" + chunk + "\"}}"), 200);
  EXPECT_EQ(patch(R"({"preferences":{"two":")" + chunk + "\"}}"), 413);
  const auto stored = json::parse(client->Get("/preferences", bearer(user.access_token))->body);
  EXPECT_EQ(stored["preferences"]["theme"]["accent"], "teal");
  EXPECT_FALSE(stored["preferences"].contains("two"));
}

std::vector<std::string> service_binaries() {
  std::vector<std::string> binaries = {default_service_binary()};
  if (!release_service_binary().empty()) binaries.push_back(release_service_binary());
  return binaries;
}

INSTANTIATE_TEST_SUITE_P(Builds, HostileBodies, ::testing::ValuesIn(service_binaries()),
                         [](const auto& info) { return info.index == 0 ? "sanitized" : "release"; });

}  // namespace
}  // namespace tavrin::service::testing
