// The sign-in page that stands in for the identity provider.
#pragma once

#include <string>

namespace tavrin::service {

// screen_hint "sign-up" asks to create an account; anything else signs in. error is shown when not empty.
std::string sign_in_page(const std::string& redirect_uri, const std::string& state,
                         const std::string& screen_hint, const std::string& error);

}  // namespace tavrin::service
