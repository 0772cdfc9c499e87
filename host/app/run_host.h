// The desktop host's start-up, in numbered steps: the toolkit, the context, the window, its
// facilities, the router and its WebKit bridge, then the GTK main loop until the window closes.
#pragma once

#include <string_view>

#include "app/main_window.h"

namespace tavrin::host {

int runHost(int argc, char** argv);

// The two menu ids forwarded to the page: the window is revealed first, then the event is sent.
void onMenuEvent(MainWindow& window, std::string_view id);

}  // namespace tavrin::host
