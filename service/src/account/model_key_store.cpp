/*
 * Keeps one sealed key for each user and provider, and the user's active source in
 * account_settings. A key is sealed before it is written and opened only in key_for; list reads
 * just the provider and the time. The two tables are kept in step from both sides: set_active
 * wants a saved key before it selects a provider, and remove resets the setting when that
 * provider's key goes.
 */
#include "account/model_key_store.h"

#include <algorithm>
#include <map>

namespace tavrin::service {

bool is_key_provider(std::string_view provider) {
  return std::find(kKeyProviders.begin(), kKeyProviders.end(), provider) != kKeyProviders.end();
}

bool plausible_api_key(std::string_view key) {
  if (key.size() < 8 || key.size() > 512) return false;
  // Works for signed and unsigned char alike: a byte of 0x80 or more is either negative or above
  // 127, so one of the two comparisons rejects it.
  return std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 127; });
}

std::vector<ModelKeyStatus> ModelKeyStore::list(const std::string& user_id) {
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> saved;
  db_.read([&](const Connection& sql) {
    auto rows = sql.query("SELECT provider, updated_at FROM model_keys WHERE user_id = ?", user_id);
    while (rows.step()) saved[rows.text("provider")] = rows.text("updated_at");
  });
  std::vector<ModelKeyStatus> keys;
  // Walks the fixed array, not the rows, so the order is stable and a row for a provider outside
  // the array is not listed.
  for (const auto provider : kKeyProviders) {
    const auto found = saved.find(provider);
    keys.push_back({std::string(provider),
                    found != saved.end() ? std::optional<std::string>(found->second) : std::nullopt});
  }
  return keys;
}

void ModelKeyStore::save(const std::string& user_id, const std::string& provider, const std::string& key) {
  const std::string sealed = box_.seal(key);
  db_.write([&](const Connection& sql) {
    sql.run(
        "INSERT INTO model_keys (user_id, provider, sealed_key, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(user_id, provider) DO UPDATE SET sealed_key = excluded.sealed_key, "
        "updated_at = excluded.updated_at",
        user_id, provider, sealed, iso8601(clock_()));
  });
}

bool ModelKeyStore::remove(const std::string& user_id, const std::string& provider) {
  return db_.write([&](const Connection& sql) {
    const bool removed =
        sql.run("DELETE FROM model_keys WHERE user_id = ? AND provider = ?", user_id, provider) > 0;
    // Matches only when this provider is the active one; another active source stays as it is.
    sql.run("UPDATE account_settings SET active_source = ? WHERE user_id = ? AND active_source = ?",
            kLocalSource, user_id, provider);
    return removed;
  });
}

SourceChange ModelKeyStore::set_active(const std::string& user_id, const std::string& source) {
  if (source != kLocalSource && !is_key_provider(source)) return SourceChange::kUnknown;
  return db_.write([&](const Connection& sql) {
    if (source != kLocalSource) {
      auto saved =
          sql.query("SELECT 1 AS found FROM model_keys WHERE user_id = ? AND provider = ?", user_id, source);
      if (!saved.step()) return SourceChange::kNotConfigured;
    }
    // An UPDATE on a missing row changes nothing, so the row has to exist first.
    ensure_account_row(sql, user_id);
    sql.run("UPDATE account_settings SET active_source = ? WHERE user_id = ?", source, user_id);
    return SourceChange::kSet;
  });
}

std::string ModelKeyStore::active_source(const std::string& user_id) {
  return db_.read([&](const Connection& sql) {
    auto row = sql.query("SELECT active_source FROM account_settings WHERE user_id = ?", user_id);
    // No settings row means no choice was stored, which counts as local.
    return row.step() ? row.text("active_source") : std::string(kLocalSource);
  });
}

std::optional<std::string> ModelKeyStore::key_for(const std::string& user_id, const std::string& provider) {
  const auto sealed = db_.read([&](const Connection& sql) -> std::optional<std::string> {
    auto row =
        sql.query("SELECT sealed_key FROM model_keys WHERE user_id = ? AND provider = ?", user_id, provider);
    if (!row.step()) return std::nullopt;
    return row.text("sealed_key");
  });
  if (!sealed) return std::nullopt;
  return box_.open(*sealed);
}

}  // namespace tavrin::service
