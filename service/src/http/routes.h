// Route registration, one function per area.
#pragma once

#include <httplib.h>

#include "http/service_context.h"

namespace tavrin::service {

// Attaches HTTP handlers to a server, one area per call. run_service calls these after installing
// the middleware and before binding the port, so no request arrives while routes are still being
// added.
void register_auth_routes(httplib::Server& server, ServiceContext& ctx);
void register_conversation_routes(httplib::Server& server, ServiceContext& ctx);
void register_chat_routes(httplib::Server& server, ServiceContext& ctx);
void register_run_routes(httplib::Server& server, ServiceContext& ctx);
void register_account_routes(httplib::Server& server, ServiceContext& ctx);
void register_memory_routes(httplib::Server& server, ServiceContext& ctx);
void register_notification_routes(httplib::Server& server, ServiceContext& ctx);
void register_build_routes(httplib::Server& server, ServiceContext& ctx);
void register_billing_routes(httplib::Server& server, ServiceContext& ctx);
void register_connector_routes(httplib::Server& server, ServiceContext& ctx);
// Called only when config.test_controls is set. Its handlers keep a reference to ctx, which must
// outlive the serving.
void register_test_routes(httplib::Server& server, ServiceContext& ctx);

}  // namespace tavrin::service
