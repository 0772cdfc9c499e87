#include "app/web_context.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/content_scheme.h"
#include "app/signal_connection.h"

namespace tavrin::host {
namespace {

void describeApplication(WebKitAutomationSession* session, const std::string& version) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tavrin");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
}

// The page is one application loaded once from memory: no back-forward pages, no document cache.
// The engine's own memory-pressure handling stays: tighter thresholds were tried and, with a large
// conversation open, the web process twice died in its allocator.
// make bench compares these choices with the engine's own defaults.
bool engineDefaults() {
  const char* value = std::getenv("TAVRIN_BENCH_WEB_DEFAULTS");
  return value != nullptr && std::string(value) == "1";
}

constexpr const char* kCompositingSwitch = "WEBKIT_DISABLE_COMPOSITING_MODE";

bool compositingDisabled() {
  const char* value = std::getenv(kCompositingSwitch);
  return value != nullptr && std::string(value) != "0";
}

}  // namespace

// A page of text, lists and a few transitions gains nothing from GPU compositing, and it costs: the
// web process carries the GL stack (about 70 MB more PSS, measured), and the engine's check for it
// in this process takes a large part of the launch. The variable is the engine's only switch that
// also skips that check; it must be set before the engine starts, while the process has one thread.
// Under WebKitWebDriver the engine's default stays (the environment may still turn compositing off):
// without compositing the driver's screenshots never complete.
void chooseEngineEnvironment(bool automation) {
  if (!engineDefaults() && !automation) g_setenv(kCompositingSwitch, "1", FALSE);
}

GObjectPtr<WebKitSettings> createWebSettings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  if (compositingDisabled()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

GObjectPtr<WebKitWebContext> createWebContext(const HostContext& context, bool automation,
                                              std::function<WebKitWebView*()> mainView) {
  // A persistent data folder of our own, so localStorage and the like survive restarts.
  GCharPtr dataDir(g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr));
  GCharPtr cacheDir(g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", dataDir.get(), "base-cache-directory", cacheDir.get(), nullptr));
  GObjectPtr<WebKitWebContext> web(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!engineDefaults()) webkit_web_context_set_cache_model(web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  registerContentScheme(web.get(), context.content);
  webkit_web_context_set_automation_allowed(web.get(), automation);
  if (automation) {
    connectSignal<void(WebKitWebContext*, WebKitAutomationSession*)>(
        web.get(), "automation-started",
        [version = context.version, mainView = std::move(mainView)](WebKitWebContext*,
                                                                    WebKitAutomationSession* session) {
          describeApplication(session, version);
          // The driver's browsing context is the main window's view, not a new one.
          connectSignal<WebKitWebView*(WebKitAutomationSession*)>(
              session, "create-web-view", [mainView](WebKitAutomationSession*) { return mainView(); });
        });
  }
  return web;
}

}  // namespace tavrin::host
