// The web view's context: a persistent data folder of the application's own, the content scheme,
// and, under WebKitWebDriver, the automation session that drives the main window's view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "app/gobject_ptr.h"
#include "app/host_context.h"

namespace tavrin::host {

// Sets, before the toolkit starts, the environment the web engine reads once at its first use:
// compositing off (see web_context.cpp). A value the user set stays.
void chooseEngineEnvironment(bool automation);

// The view's settings: no GPU compositing unless the user asked for it.
GObjectPtr<WebKitSettings> createWebSettings();

// `mainView` answers the view the automation session drives; it is asked only when automated.
GObjectPtr<WebKitWebContext> createWebContext(const HostContext& context, bool automation,
                                              std::function<WebKitWebView*()> mainView);

}  // namespace tavrin::host
