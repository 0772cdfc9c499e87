// Usage, billing, the spending cap, the local checkout and the quota notice over HTTP against the real
// binary; metering is seeded through the test control so a test need not make hundreds of calls.
#include <gtest/gtest.h>

#include <regex>

#include "contract_fixture.h"

namespace tavrin::service::testing {
namespace {

class BillingContract : public SignedInContract {
 protected:
  explicit BillingContract(ServiceOptions options = {})
      : SignedInContract("billing@example.com", std::move(options)) {}

  json get(const std::string& path) {
    const auto res = client->Get(path, bearer(user.access_token));
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return json::parse(res->body);
  }
  int status_of(const httplib::Result& res) { return res ? res->status : -1; }
  void record(double cost_usd, json extra = json::object()) {
    extra["email"] = user.email;
    extra["costUsd"] = cost_usd;
    ASSERT_EQ(client->Post("/__test__/record-usage", extra.dump(), "application/json")->status, 200);
  }
  std::string path_of(const std::string& url) { return url.substr(service.origin().size()); }
};

TEST_F(BillingContract, EveryReplyIsMeteredAndTheReportHonoursItsPeriod) {
  const auto chat = submit_chat(*client, user.access_token,
                                {{"message", "look up my notes"}, {"anonymous", false}}, "key-metered");
  ASSERT_EQ(chat.status, 200);
  read_run_events(*client, user.access_token, chat.run_id, 0);
  const auto session = get("/usage/sessions/" + chat.thread_id);

  const auto report = get("/usage?range=today&timezoneOffsetMinutes=0");
  EXPECT_EQ(report["bucket"], "hour");
  EXPECT_EQ(report["total"]["calls"], session["calls"]) << "one metered row per model call";
  // Each call's cost is rounded to whole micro-dollars on its own.
  EXPECT_NEAR(report["total"]["costUsd"].get<double>(), session["costUsd"].get<double>(), 1e-5);
  std::vector<std::string> subsystems;
  for (const auto& row : report["bySubsystem"]) subsystems.push_back(row["key"]);
  std::sort(subsystems.begin(), subsystems.end());
  EXPECT_EQ(subsystems, (std::vector<std::string>{"chat", "consult"}));
  for (const char* key : {"timeline", "byWorkload", "bySource", "byModel", "byProvider", "recent"})
    EXPECT_TRUE(report[key].is_array()) << key;

  record(1.5, {{"occurredAt", "2001-02-03T04:05:06.000Z"}});
  const auto all = get("/usage?range=all&since=1970-01-01T00:00:00.000Z&timezoneOffsetMinutes=-60");
  EXPECT_EQ(all["bucket"], "month");
  EXPECT_EQ(all["timeline"][0]["key"], "2001-02");
  EXPECT_EQ(get("/usage?range=30d")["timeline"].size(), 1u) << "the old call lies outside 30 days";

  const char* bad[] = {"/usage?range=week", "/usage?since=yesterday", "/usage?timezoneOffsetMinutes=east",
                       "/usage?timezoneOffsetMinutes=9999"};
  for (const char* path : bad)
    EXPECT_EQ(status_of(client->Get(path, bearer(user.access_token))), 400) << path;
}

TEST_F(BillingContract, TheBillingStateFollowsUseOfTheAllowanceAndTheCapIsKept) {
  const auto fresh = get("/billing");
  EXPECT_EQ(fresh["plan"]["id"], "free");
  EXPECT_EQ(fresh["configured"], true);
  EXPECT_GE(fresh["catalog"].size(), 2u);
  EXPECT_TRUE(fresh["softCapCredits"].is_null());
  const double limit = fresh["usage"]["limitUsd"];

  const struct {
    double add_fraction;
    const char* state;
  } steps[] = {{0.5, "ok"}, {0.3, "warn"}, {0.25, "over"}};
  for (const auto& step : steps) {
    record(step.add_fraction * limit);
    EXPECT_EQ(get("/billing")["usage"]["state"], step.state) << step.add_fraction;
  }

  const auto capped =
      client->Put("/billing/soft-cap", bearer(user.access_token), R"({"credits":12500})", "application/json");
  ASSERT_EQ(status_of(capped), 200);
  EXPECT_EQ(json::parse(capped->body)["softCapCredits"], 12500) << "the answer is the whole summary";
  EXPECT_EQ(get("/billing")["softCapCredits"], 12500);
  for (const char* body : {R"({"credits":-1})", R"({"credits":1.5})", R"({"credits":"10"})", "{}"}) {
    const auto refused =
        client->Put("/billing/soft-cap", bearer(user.access_token), body, "application/json");
    EXPECT_EQ(status_of(refused), 400) << body;
    EXPECT_TRUE(json::parse(refused->body)["error"].is_string()) << body;
  }
  ASSERT_EQ(status_of(client->Put("/billing/soft-cap", bearer(user.access_token), R"({"credits":null})",
                                  "application/json")),
            200);
  EXPECT_TRUE(get("/billing")["softCapCredits"].is_null());
}

TEST_F(BillingContract, ACompletedCheckoutSwitchesThePlanAndTheLinkWorksOnce) {
  EXPECT_EQ(status_of(client->Post("/billing/portal", bearer(user.access_token), "{}", "application/json")),
            409)
      << "no subscription to manage yet";
  EXPECT_EQ(status_of(client->Post("/billing/checkout", bearer(user.access_token), R"({"planId":"free"})",
                                   "application/json")),
            400);
  const auto started =
      client->Post("/billing/checkout", bearer(user.access_token),
                   R"({"planId":"pro","returnUrl":"http://localhost:4747/"})", "application/json");
  ASSERT_EQ(status_of(started), 200);
  const std::string url = json::parse(started->body)["url"];
  ASSERT_TRUE(url.starts_with(service.origin())) << url;
  const auto page = client->Get(path_of(url));
  ASSERT_EQ(status_of(page), 200);
  EXPECT_NE(page->body.find("Pro"), std::string::npos);
  EXPECT_EQ(get("/billing")["plan"]["id"], "free") << "nothing changes before the payment";

  ASSERT_EQ(status_of(client->Post(path_of(url), httplib::Params{{"decision", "pay"}})), 200);
  const auto after = get("/billing");
  EXPECT_EQ(after["plan"]["id"], "pro");
  EXPECT_EQ(after["subscription"]["hasBillingAccount"], true);
  EXPECT_EQ(status_of(client->Post(path_of(url), httplib::Params{{"decision", "pay"}})), 404) << "used once";

  const auto portal = client->Post("/billing/portal", bearer(user.access_token), "{}", "application/json");
  ASSERT_EQ(status_of(portal), 200);
  const std::string portal_url = json::parse(portal->body)["url"];
  ASSERT_EQ(status_of(client->Post(path_of(portal_url), httplib::Params{{"decision", "cancel-plan"}})), 200);
  EXPECT_EQ(get("/billing")["plan"]["id"], "free");
}

TEST_F(BillingContract, TheAssistantSendsTheQuotaNoticeWhenUseCrossesTheAllowance) {
  const double limit = get("/billing")["usage"]["limitUsd"];
  const auto notice_of = [&](const std::string& key) -> json {
    const auto chat =
        submit_chat(*client, user.access_token, {{"message", "hello there"}, {"anonymous", false}}, key);
    EXPECT_EQ(chat.status, 200);
    for (const auto& frame : read_run_events(*client, user.access_token, chat.run_id, 0).frames) {
      if (frame["type"] == "chat.quota_notice") return frame["data"];
    }
    return nullptr;
  };
  // Brings metered use to just under a fraction of the allowance, so the next reply crosses it.
  const auto use_up_to = [&](double fraction) {
    record(fraction * limit - get("/billing")["usage"]["usedUsd"].get<double>() - 0.0001);
  };
  EXPECT_TRUE(notice_of("key-quiet").is_null()) << "far from the allowance";
  use_up_to(0.8);
  const auto warned = notice_of("key-80");
  ASSERT_FALSE(warned.is_null());
  EXPECT_EQ(warned["level"], "info");
  EXPECT_TRUE(notice_of("key-81").is_null()) << "crossing once is noticed once";
  use_up_to(1.0);
  const auto over = notice_of("key-100");
  ASSERT_FALSE(over.is_null());
  EXPECT_EQ(over["level"], "warning");
  EXPECT_EQ(over["degraded"], true);
}

TEST_F(BillingContract, AnIncognitoReplyIsMeteredOnceAndCanCarryTheQuotaNotice) {
  const auto incognito = [&](const std::string& key) {
    const auto chat =
        submit_chat(*client, user.access_token, {{"message", "look up my notes"}, {"anonymous", true}}, key);
    EXPECT_EQ(chat.status, 200);
    return parse_sse(chat.body);
  };
  const auto calls = [&] {
    return get("/usage?range=today&timezoneOffsetMinutes=0")["total"]["calls"].get<int>();
  };
  incognito("key-incognito");
  const int metered = calls();
  EXPECT_GE(metered, 2) << "the memory consult and the reply are both model calls";
  incognito("key-incognito");
  EXPECT_EQ(calls(), metered) << "a replay of the same turn calls no model again";

  const double limit = get("/billing")["usage"]["limitUsd"];
  record(limit - get("/billing")["usage"]["usedUsd"].get<double>() - 0.0001);
  bool noticed = false;
  for (const auto& event : incognito("key-incognito-over"))
    noticed = noticed || event["type"] == "quota_notice";
  EXPECT_TRUE(noticed) << "incognito use counts toward the allowance like any other";
}

class PaymentsOffContract : public BillingContract {
 protected:
  PaymentsOffContract() : BillingContract(ServiceOptions{.extra_args = {"--payments-off"}}) {}
};

TEST_F(PaymentsOffContract, BillingSaysPaymentsAreNotConfiguredAndRefusesCheckout) {
  EXPECT_EQ(get("/billing")["configured"], false);
  const auto refused =
      client->Post("/billing/checkout", bearer(user.access_token), R"({"planId":"pro"})", "application/json");
  EXPECT_EQ(status_of(refused), 503);
  EXPECT_TRUE(json::parse(refused->body)["error"].is_string());
}

}  // namespace
}  // namespace tavrin::service::testing
