// The account side of the service: stores for devices, model keys, settings, feedback, connections and
// metered usage, built over the one database and shared by the routes.
#pragma once

#include <string>

#include "account/account_store.h"
#include "account/device_store.h"
#include "account/grant_store.h"
#include "account/model_key_store.h"
#include "billing/usage_meter.h"
#include "billing/usage_store.h"
#include "memory/connection_store.h"
#include "storage/sealed_box.h"

namespace tavrin::service {

struct AccountServices {
  AccountServices(Database& db, const std::string& data_dir, Clock clock)
      : box(SealedBox::for_data_dir(data_dir)),
        settings(db, clock),
        devices(db, clock),
        model_keys(db, box, clock),
        grants(db, clock),
        connections(db, box, clock),
        usage(db, clock),
        meter(usage, settings, model_keys, clock) {}
  AccountServices(const AccountServices&) = delete;
  AccountServices& operator=(const AccountServices&) = delete;

  SealedBox box;
  AccountStore settings;
  DeviceStore devices;
  ModelKeyStore model_keys;
  GrantStore grants;
  ConnectionStore connections;
  UsageStore usage;
  UsageMeter meter;
};

// The header through which a client names the machine it runs on.
inline constexpr const char* kInstallIdHeader = "X-Tavrin-Install-Id";

}  // namespace tavrin::service
