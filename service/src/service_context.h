// Everything a route handler needs, owned by the server and shared by reference.
#pragma once

#include <chrono>
#include <string>

#include "auth_store.h"
#include "chat_store.h"
#include "faults.h"
#include "preferences_store.h"
#include "run_executor.h"
#include "run_signals.h"
#include "service_config.h"

namespace tavrin::service {

struct ServiceContext {
  ServiceConfig config;
  std::string origin;  // http://127.0.0.1:PORT
  AuthStore& auth;
  ChatStore& chats;
  PreferencesStore& preferences;
  RunExecutor& executor;
  RunSignals& signals;
  Faults& faults;
};

}  // namespace tavrin::service
