// Everything a route handler needs, owned by the server and shared by reference.
#pragma once

#include <chrono>
#include <string>

#include "account_services.h"
#include "auth_store.h"
#include "build_simulator.h"
#include "faults.h"
#include "incognito_store.h"
#include "memory_store.h"
#include "notification_hub.h"
#include "preferences_store.h"
#include "run_executor.h"
#include "run_feed.h"
#include "run_signals.h"
#include "run_store.h"
#include "service_config.h"
#include "thread_store.h"

namespace tavrin::service {

// Bundles the settings and origin, held by value, with references to the stores, executor, feed
// and other services. It owns none of the referenced objects, so each must exist before the
// context is made and outlive it. References cannot be reseated, so the context cannot be
// reassigned.
struct ServiceContext {
  ServiceConfig config;
  std::string origin;  // http://127.0.0.1:PORT
  AuthStore& auth;
  ThreadStore& threads;
  RunStore& runs;
  IncognitoStore& incognito;
  PreferencesStore& preferences;
  RunExecutor& executor;
  RunSignals& signals;
  RunFeed& feed;
  Faults& faults;
  AccountServices& account;
  MemoryStore& memory;
  NotificationHub& notifications;
  BuildSimulator& builds;
};

}  // namespace tavrin::service
