/*
 * Builds the whole sign-in page as one string, used both for the first visit and to show the form
 * again with an error. The redirect address, state and hint travel as hidden fields, so the POST
 * gets the values the GET was given. They come from the request and sit inside quoted attributes,
 * so each goes through html_escape.
 */
#include "account/sign_in_page.h"

#include "http/http_support.h"

namespace tavrin::service {

std::string sign_in_page(const std::string& redirect_uri, const std::string& state,
                         const std::string& screen_hint, const std::string& error) {
  // Only the exact text "sign-up" selects the sign-up wording; other hints, or none, give the
  // sign-in page.
  const bool sign_up = screen_hint == "sign-up";
  const std::string title = sign_up ? "Create your account" : "Sign in to Tavrin";
  // Raw strings let the HTML keep its quotes, but a closing parenthesis followed by a quote ends
  // the literal. The title goes in unescaped because it is one of two fixed texts.
  std::string page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + title + R"(</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0f1115; color: #e6e8ee;
         font: 15px/1.5 system-ui, sans-serif; }
  main { width: 320px; padding: 32px; border-radius: 12px; background: #181b22; border: 1px solid #2a2f3a; }
  h1 { margin: 0 0 20px; font-size: 20px; font-weight: 600; }
  label { display: block; margin-bottom: 6px; color: #a9b0c0; }
  input[type=email] { box-sizing: border-box; width: 100%; padding: 10px 12px; border-radius: 8px;
                      border: 1px solid #2f3542; background: #0f1115; color: inherit; font: inherit; }
  button { margin-top: 16px; width: 100%; padding: 10px; border: 0; border-radius: 8px; background: #4c58d6;
           color: #fff; font: inherit; font-weight: 600; cursor: pointer; }
  .error { color: #ff8a8a; margin: 0 0 12px; }
  .note { margin-top: 16px; color: #9aa2b3; font-size: 13px; }
</style>
</head>
<body>
<main>
<h1>)" + title + R"(</h1>
)";
  if (!error.empty()) page += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>\n";
  // Each literal stops just after an attribute's opening quote and the next begins with the
  // closing one, so the escaped value lands between them.
  page += R"(<form method="post" action="/auth/sign-in">
<input type="hidden" name="redirect_uri" value=")" +
          html_escape(redirect_uri) + R"(">
<input type="hidden" name="state" value=")" +
          html_escape(state) + R"(">
<input type="hidden" name="screen_hint" value=")" +
          html_escape(screen_hint) + R"(">
<label for="email">Email</label>
<input id="email" type="email" name="email" autocomplete="email" required autofocus>
<button type="submit">)" +
          (sign_up ? std::string("Create account") : std::string("Continue")) + R"(</button>
</form>
<p class="note">This is the local Tavrin service. No password is needed.</p>
</main>
</body>
</html>
)";
  return page;
}

}  // namespace tavrin::service
