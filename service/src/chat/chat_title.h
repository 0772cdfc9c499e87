// The title a conversation started in the chat gets from its first message. The application shows
// the same title in the conversation's header the moment the message is sent, so both must derive it
// the same way: the sidebar, the header and a reopened conversation then carry one name.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::service {

// The first line's content words (at most six, common filler words dropped), first letter upper
// case, at most 60 characters; "New chat" for a message without any.
std::string chat_title(std::string_view message);

}  // namespace tavrin::service
