// A user's connections to outside services. Keys pasted for a connector are sealed at rest like model
// keys and never given back.
#pragma once

#include <string>
#include <vector>

#include "storage/clock.h"
#include "storage/database.h"
#include "storage/sealed_box.h"

namespace tavrin::service {

struct ConnectionRecord {
  std::string connector_id;
  bool connected = false;
  std::string connected_at;
};

class ConnectionStore {
 public:
  ConnectionStore(Database& db, const SealedBox& box, Clock clock)
      : db_(db), box_(box), clock_(std::move(clock)) {}

  // Oldest connection first.
  std::vector<ConnectionRecord> list(const std::string& user_id);
  // Connects (or reconnects) with a key, replacing any earlier one.
  void connect_with_key(const std::string& user_id, const std::string& connector_id, const std::string& key);
  // A browser authorisation the user approved.
  void connect_authorised(const std::string& user_id, const std::string& connector_id);
  // False when the connector was not connected.
  bool remove(const std::string& user_id, const std::string& connector_id);

 private:
  void upsert(const std::string& user_id, const std::string& connector_id, const std::string* sealed_key);

  Database& db_;
  const SealedBox& box_;
  Clock clock_;
};

}  // namespace tavrin::service
