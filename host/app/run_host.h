// The desktop host's start-up: registers the facilities in a fixed order, materialises the
// context, then builds the window and runs the GTK main loop until the window closes.
#pragma once

#include <string_view>

#include "app/main_window.h"

namespace tavrin::host {

int runHost(int argc, char** argv);

// The two menu ids forwarded to the page: the window is revealed first, then the event is sent.
void onMenuEvent(MainWindow& window, std::string_view id);

}  // namespace tavrin::host
