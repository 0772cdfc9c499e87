// Everything a route handler needs, owned by the server and shared by reference.
#pragma once

#include <chrono>
#include <string>

#include "account/account_services.h"
#include "account/auth_store.h"
#include "chat/incognito_store.h"
#include "chat/preferences_store.h"
#include "chat/run_executor.h"
#include "chat/run_feed.h"
#include "chat/run_signals.h"
#include "chat/run_store.h"
#include "chat/thread_store.h"
#include "http/faults.h"
#include "http/service_config.h"
#include "memory/memory_store.h"
#include "work/build_simulator.h"
#include "work/notification_hub.h"

namespace tavrin::service {

// Only config and origin are held by value; the other members are references, so what they refer
// to must outlive this struct. The references also rule out default construction and assignment.
// It is an aggregate, so a positional initialiser has to follow the member order, and changing
// that order affects such initialisers.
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
