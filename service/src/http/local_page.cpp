/*
 * Builds self-contained HTML pages and sends them with headers that restrict what a browser may do
 * with them. A decision form made here is finished HTML, ready to be passed as a page's body.
 * Titles, labels, values and the form's action are escaped here; the body is inserted as it is.
 */
#include "http/local_page.h"

#include "http/http_support.h"

namespace tavrin::service {

std::string local_page(std::string_view title, std::string_view body_html) {
  return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" +
         html_escape(title) + R"(</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #0f1115; color: #e6e8ee;
         font: 15px/1.5 system-ui, sans-serif; }
  main { width: 360px; padding: 32px; border-radius: 12px; background: #181b22; border: 1px solid #2a2f3a; }
  h1 { margin: 0 0 16px; font-size: 20px; font-weight: 600; }
  button { margin-top: 12px; width: 100%; padding: 10px; border: 0; border-radius: 8px; background: #4c58d6;
           color: #fff; font: inherit; font-weight: 600; cursor: pointer; }
  button.plain { background: transparent; color: #a9b0c0; border: 1px solid #2f3542; }
  .note { margin-top: 16px; color: #9aa2b3; font-size: 13px; }
</style>
</head>
<body>
<main>
<h1>)" + html_escape(title) +
         "</h1>\n" + std::string(body_html) + "\n</main>\n</body>\n</html>\n";
}

void send_local_page(httplib::Response& res, int status, std::string_view title, std::string_view body_html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  // With everything denied by default, the page can load no scripts or images. Inline styles are
  // allowed because the page carries its own style block, and forms may post just to the page's
  // own origin. A new kind of resource on the page needs a matching entry here.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  res.set_content(local_page(title, body_html), "text/html; charset=utf-8");
}

std::string decision_form(std::string_view action, std::string_view accept_value,
                          std::string_view accept_label, std::string_view decline_value,
                          std::string_view decline_label) {
  // Both buttons share the name "decision", and a browser sends just the pressed one, so the form
  // posts a single value.
  return "<form method=\"post\" action=\"" + html_escape(action) + "\">\n<button name=\"decision\" value=\"" +
         html_escape(accept_value) + "\">" + html_escape(accept_label) +
         "</button>\n<button class=\"plain\" name=\"decision\" value=\"" + html_escape(decline_value) +
         "\">" + html_escape(decline_label) + "</button>\n</form>";
}

}  // namespace tavrin::service
