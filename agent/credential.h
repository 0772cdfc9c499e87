// The agent's credential: the TAVRIN_TOKEN= line of the .env file the host writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::agent {

// The token of the last TAVRIN_TOKEN= line (leading blanks and a CR line end ignored); none when
// there is no such line or its token is empty.
std::optional<std::string> tokenFromCredentialText(std::string_view text);

}  // namespace tavrin::agent
