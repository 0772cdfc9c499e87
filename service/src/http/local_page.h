// The small HTML pages through which the service stands in for outside parties in a browser: the payment
// provider's checkout and portal, and a connector's consent screen.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace tavrin::service {

// A page with a title (escaped here) and body HTML (the caller escapes what it puts in).
std::string local_page(std::string_view title, std::string_view body_html);

// Answers such a page. The address of these pages carries a single-use secret, so the answer is never
// cached, never framed by another site and never sent on as a referrer.
void send_local_page(httplib::Response& res, int status, std::string_view title, std::string_view body_html);

// A form that posts `decision` = the pressed button's value to `action`; labels are escaped here.
std::string decision_form(std::string_view action, std::string_view accept_value,
                          std::string_view accept_label, std::string_view decline_value,
                          std::string_view decline_label);

}  // namespace tavrin::service
