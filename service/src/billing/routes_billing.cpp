// Usage reports, the billing summary and spending cap, and the local pages that stand in for the payment
// provider's checkout and customer portal.
#include <charconv>
#include <cmath>

#include "billing/billing.h"
#include "billing/usage_report.h"
#include "http/http_support.h"
#include "http/local_page.h"
#include "http/routes.h"

namespace tavrin::service {
namespace {

// The whole text must be one integer: "-60" passes, while "", " 60", "+60" and "60x" do not,
// because from_chars skips no whitespace and takes no plus sign. A number too large for int64_t is
// caught through ec.
std::optional<int64_t> parse_integer(const std::string& text) {
  int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Reads settings and usage afresh, so an answer sent after a change already shows it. The braces
// fill BillingInput by position and must follow its field order; its plan reference points into
// the static catalogue and outlives this call.
nlohmann::json summary_for(ServiceContext& ctx, const User& user) {
  const auto settings = ctx.account.settings.settings(user.id);
  const auto period = billing_period(system_now_ms());
  return billing_summary({plan_or_free(settings.plan_id), period,
                          ctx.account.usage.calls_between(user.id, period.start_ms, period.end_ms),
                          settings.soft_cap_credits, settings.has_billing_account, !ctx.config.payments_off});
}

void send_page(httplib::Response& res, int status, std::string_view title, const std::string& body) {
  send_local_page(res, status, title, body);
}

constexpr const char* kCloseNote = "<p class=\"note\">You can close this window and return to Tavrin.</p>";

// Parameters are checked one by one, and the first bad one is refused before any usage is read.
void register_usage_routes(httplib::Server& server, ServiceContext& ctx) {
  server.Get("/usage", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    UsagePeriod period;
    period.range = req.has_param("range") ? req.get_param_value("range") : "30d";
    if (!is_usage_range(period.range)) return send_refusal(res, kUsageRangeInvalid);
    if (req.has_param("timezoneOffsetMinutes")) {
      const auto offset = parse_integer(req.get_param_value("timezoneOffsetMinutes"));
      // The range is checked while the value is still 64 bits wide, so the cast to int below
      // cannot cut it.
      if (!offset || std::abs(*offset) > kMaxOffsetMinutes) return send_refusal(res, kTimezoneOffsetInvalid);
      period.offset_minutes = static_cast<int>(*offset);
    }
    // When given, these changes decide the buckets in place of the single offset; default_since
    // below still works from the single one.
    if (req.has_param("offsetChanges")) {
      auto changes = parse_offset_changes(req.get_param_value("offsetChanges"));
      if (!changes) return send_refusal(res, kOffsetChangesInvalid);
      period.offset_changes = std::move(*changes);
    }
    // Taken once, so that the default start, the query and the reported period end all refer to
    // the same moment.
    period.until_ms = system_now_ms();
    if (req.has_param("since")) {
      const auto since = parse_iso8601(req.get_param_value("since"));
      if (!since) return send_refusal(res, kSinceInvalid);
      period.since_ms = *since;
    } else {
      period.since_ms = default_since(period.range, period.until_ms, period.offset_minutes);
    }
    // The extra millisecond lets a call made at until_ms itself count when the end bound is left
    // out of the range.
    const auto calls = ctx.account.usage.calls_between(user->id, period.since_ms, period.until_ms + 1);
    send_json(res, 200, usage_report(period, calls));
  });
}

void register_checkout_pages(httplib::Server& server, ServiceContext& ctx) {
  // The page identifies the user by the secret in the link, not by a bearer token. It peeks at the
  // grant and leaves redeeming to the POST, so that looking at the page does not settle the
  // purchase.
  server.Get(R"(/billing/checkout/([0-9a-f]{64}))", [&ctx](const httplib::Request& req,
                                                           httplib::Response& res) {
    const auto grant = ctx.account.grants.peek(req.matches[1].str(), "checkout");
    if (!grant) return send_page(res, 404, "Checkout expired", "<p>This checkout is no longer valid.</p>");
    // The subject is the plan id that POST /billing/checkout put into the grant.
    const Plan& plan = plan_or_free(grant->subject);
    // Cut to whole dollars, because std::to_string of the double 20 would print "20.000000". A
    // plan priced with cents would lose them here.
    const std::string price = std::to_string(static_cast<int>(plan.price_usd));
    send_page(res, 200, "Subscribe to Tavrin " + std::string(plan.name),
              "<p>" + html_escape(plan.blurb) + "</p><p>$" + price + " per month.</p>" +
                  decision_form(req.path, "pay", "Pay $" + price + " and subscribe", "cancel", "Cancel") +
                  "<p class=\"note\">Test checkout of the local Tavrin service: no payment is taken.</p>");
  });

  server.Post(R"(/billing/checkout/([0-9a-f]{64}))", [&ctx](const httplib::Request& req,
                                                            httplib::Response& res) {
    // Redeemed before the decision is read, so cancelling settles the grant just as paying does.
    const auto grant = ctx.account.grants.redeem(req.matches[1].str(), "checkout");
    if (!grant) return send_page(res, 404, "Checkout expired", "<p>This checkout is no longer valid.</p>");
    // A missing or unknown decision counts as cancelling; the plan changes on an explicit "pay"
    // alone.
    if (req.get_param_value("decision") != "pay")
      return send_page(res, 200, "Checkout cancelled",
                       std::string("<p>Nothing was charged.</p>") + kCloseNote);
    // User and plan both come from the grant, so nothing in the posted form can choose another
    // plan or another account.
    ctx.account.settings.set_plan(grant->user_id, grant->subject);
    send_page(res, 200, "You're subscribed",
              "<p>Your plan is now " + html_escape(plan_or_free(grant->subject).name) + ".</p>" + kCloseNote);
  });

  server.Get(
      R"(/billing/portal/([0-9a-f]{64}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // Grants are issued and looked up under a purpose, which keeps a checkout secret from
        // opening the portal and the other way round.
        const auto grant = ctx.account.grants.peek(req.matches[1].str(), "portal");
        if (!grant)
          return send_page(res, 404, "Link expired", "<p>This billing link is no longer valid.</p>");
        // A portal grant has an empty subject, so the plan shown is the one in the settings at
        // this moment.
        const Plan& plan = plan_or_free(ctx.account.settings.settings(grant->user_id).plan_id);
        send_page(res, 200, "Manage your subscription",
                  "<p>Current plan: " + html_escape(plan.name) + ".</p>" +
                      decision_form(req.path, "cancel-plan", "Cancel subscription", "keep", "Keep my plan"));
      });

  server.Post(
      R"(/billing/portal/([0-9a-f]{64}))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const auto grant = ctx.account.grants.redeem(req.matches[1].str(), "portal");
        if (!grant)
          return send_page(res, 404, "Link expired", "<p>This billing link is no longer valid.</p>");
        // Every other value leaves the plan as it is, and both outcomes show the same closing
        // page.
        if (req.get_param_value("decision") == "cancel-plan")
          ctx.account.settings.set_plan(grant->user_id, "free");
        send_page(res, 200, "All set", std::string("<p>Your subscription is up to date.</p>") + kCloseNote);
      });
}

}  // namespace

// The JSON routes below ask for a signed-in user and, for checkout and portal, hand out a link;
// the pages registered first then act on the secret in that link.
void register_billing_routes(httplib::Server& server, ServiceContext& ctx) {
  register_usage_routes(server, ctx);
  register_checkout_pages(server, ctx);

  server.Get("/billing", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    // Returns without writing a reply, as require_user was given res to answer with.
    if (!user) return;
    send_json(res, 200, summary_for(ctx, *user));
  });

  server.Put("/billing/soft-cap", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto credits = body->find("credits");
    // A missing key is refused so that it cannot be taken for null, which removes the cap. Zero is
    // a real cap: usage_state then gives "over" as soon as the allowance is used, with no overage.
    if (credits == body->end()) return send_refusal(res, kSoftCapRequired, ErrorForm::kText);
    std::optional<int64_t> cap;
    if (!credits->is_null()) {
      // The type test must come first, since get would throw on a string. 12.5 and "100" are
      // refused, as are negative numbers.
      if (!credits->is_number_integer() || credits->get<int64_t>() < 0 ||
          credits->get<int64_t>() > 1'000'000'000'000)
        return send_refusal(res, kSoftCapInvalid, ErrorForm::kText);
      cap = credits->get<int64_t>();
    }
    ctx.account.settings.set_soft_cap(user->id, cap);
    send_json(res, 200, summary_for(ctx, *user));
  });

  server.Post("/billing/checkout", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    // Comes after the sign-in check and before the body is read, so a service without payments
    // gives the same refusal whatever plan is asked for.
    if (ctx.config.payments_off) return send_refusal(res, kPaymentsNotConfigured, ErrorForm::kText);
    const auto body = read_json_object(req, res, ErrorForm::kText);
    if (!body) return;
    const auto plan_id = body->find("planId");
    // A missing planId, one that is not a string and an unknown id all end as null and share one
    // refusal with plans that are not for sale, such as the free one.
    const Plan* plan =
        plan_id != body->end() && plan_id->is_string() ? find_plan(plan_id->get<std::string>()) : nullptr;
    if (!plan || !plan->purchasable) return send_refusal(res, kPlanInvalid, ErrorForm::kText);
    // Refuses just the plan the user already has; moving between Pro and Team goes through.
    if (ctx.account.settings.settings(user->id).plan_id == plan->id)
      return send_refusal(res, kAlreadySubscribed, ErrorForm::kText);
    // The checkout pages read this subject back as the plan to sell. The secret must fit the 64
    // lower-case hex digits of their route patterns, or the link would match no page.
    const auto secret = ctx.account.grants.issue(user->id, "checkout", std::string(plan->id));
    send_json(res, 200, {{"url", ctx.origin + "/billing/checkout/" + secret}});
  });

  server.Post("/billing/portal", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const auto user = require_user(ctx, req, res);
    if (!user) return;
    if (ctx.config.payments_off) return send_refusal(res, kPaymentsNotConfigured, ErrorForm::kText);
    if (!ctx.account.settings.settings(user->id).has_billing_account)
      return send_refusal(res, kNoBillingAccount, ErrorForm::kText);
    // No subject is needed, as the portal pages take the user from the grant and the plan from the
    // settings.
    const auto secret = ctx.account.grants.issue(user->id, "portal", "");
    send_json(res, 200, {{"url", ctx.origin + "/billing/portal/" + secret}});
  });
}

}  // namespace tavrin::service
