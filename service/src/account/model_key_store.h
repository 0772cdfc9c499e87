// Users' own model provider keys, sealed at rest and never given back, and the choice of which source the
// agent's own work runs on: "local" or a provider with a saved key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_store.h"
#include "storage/clock.h"
#include "storage/database.h"
#include "storage/sealed_box.h"

namespace tavrin::service {

inline constexpr std::array<std::string_view, 3> kKeyProviders = {"anthropic", "openai", "google"};
inline constexpr std::string_view kLocalSource = "local";

bool is_key_provider(std::string_view provider);
// A rough shape check that catches pasted mistakes: 8 to 512 visible ASCII characters, no blanks.
bool plausible_api_key(std::string_view key);

enum class SourceChange { kSet, kUnknown, kNotConfigured };

struct ModelKeyStatus {
  std::string provider;
  std::optional<std::string> updated_at;  // set when a key is saved
};

class ModelKeyStore {
 public:
  ModelKeyStore(Database& db, const SealedBox& box, Clock clock)
      : db_(db), box_(box), clock_(std::move(clock)) {}

  // Every provider in provider order, whether or not a key is saved for it.
  std::vector<ModelKeyStatus> list(const std::string& user_id);
  void save(const std::string& user_id, const std::string& provider, const std::string& key);
  // Removing the key of the active provider sends the user back to "local". False when none was saved.
  bool remove(const std::string& user_id, const std::string& provider);
  SourceChange set_active(const std::string& user_id, const std::string& source);
  std::string active_source(const std::string& user_id);
  // The plain key, for the service's own calls only.
  std::optional<std::string> key_for(const std::string& user_id, const std::string& provider);

 private:
  Database& db_;
  const SealedBox& box_;
  Clock clock_;
};

}  // namespace tavrin::service
