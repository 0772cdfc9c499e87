/*
 * Answers WebKit's requests for the custom scheme by looking up each path with serveContent and
 * returning the body as a memory stream, or a not-found error when there is no entry. Registration
 * hands the web context a small SchemeTable, which comes back as the callback's data pointer on
 * each request and is deleted by the context's destroy callback.
 */
#include "app/content_scheme.h"

#include <gio/gio.h>

#include <string>

#include "app/gobject_ptr.h"
#include "app/startup_trace.h"
#include "core/content_lookup.h"

namespace tavrin::host {
namespace {

// The span refers to the caller's entries without copying them, so they must stay alive for as
// long as the context can serve requests.
struct SchemeTable {
  std::span<const ContentEntry> entries;
};

void finishNotFound(WebKitURISchemeRequest* request) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serveRequest(WebKitURISchemeRequest* request, const SchemeTable* table) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is treated as "/", both in the trace and in the lookup.
  traceStartup(path ? path : "/");
  auto served = serveContent(table->entries, path ? path : "/");
  if (!served) {
    finishNotFound(request);
    return;
  }
  // The size is read before the body is moved out below; afterwards served->body no longer has a
  // dependable length.
  const gsize size = served->body.size();
  // The bytes move into GLib's ownership; the heap string is freed with them.
  auto* body = new std::string(std::move(served->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), served->contentType.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Nothing may unwind into WebKit: a request whose serving fails (out of memory, say) is not found.
void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  try {
    serveRequest(request, static_cast<SchemeTable*>(data));
  } catch (...) {
    finishNotFound(request);
  }
}

}  // namespace

void registerContentScheme(WebKitWebContext* context, std::span<const ContentEntry> table) {
  webkit_web_context_register_uri_scheme(context, kContentScheme, &onRequest, new SchemeTable{table},
                                         [](gpointer p) { delete static_cast<SchemeTable*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kContentScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kContentScheme);
}

}  // namespace tavrin::host
