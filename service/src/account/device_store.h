// The machines that sync to a user's memory. A device appears the first time the watch agent or an ingest
// reports it and is known by its install id from then on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/clock.h"
#include "storage/database.h"

namespace tavrin::service {

struct DeviceReport {
  std::string install_id;
  // As the machine calls itself; nothing keeps the name stored (a new device is "Unnamed device").
  std::optional<std::string> name;
  std::optional<std::string> model;
  std::optional<std::string> platform;
};

inline constexpr size_t kDeviceNameMaxChars = 120;

struct DeviceRecord {
  std::string id;
  std::string install_id;
  std::string name;
  std::optional<std::string> custom_name;
  std::optional<std::string> model;
  std::optional<std::string> platform;
  bool is_primary = false;
  std::optional<std::string> last_seen_at;
};

class DeviceStore {
 public:
  DeviceStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // The user's devices, primary first, then by first report.
  std::vector<DeviceRecord> list(const std::string& user_id);
  // Creates the device on its first report (the user's first device becomes primary) and refreshes its
  // reported name, model, platform and last-seen time on later ones; a report without a name, model or
  // platform keeps the one stored.
  void report(const std::string& user_id, const DeviceReport& report);
  // False when the user has no such device.
  bool set_primary(const std::string& user_id, const std::string& device_id);
  // An empty name clears the custom name.
  bool rename(const std::string& user_id, const std::string& device_id, const std::string& name);

 private:
  Database& db_;
  Clock clock_;
};

}  // namespace tavrin::service
