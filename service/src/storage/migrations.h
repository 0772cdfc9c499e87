// The store's schema, versioned with SQLite's user_version; each migration runs once, in order.
#pragma once

#include "storage/database.h"

namespace tavrin::service {

// Sets WAL mode and foreign keys, then applies the migrations this build knows and the file lacks.
// Returns the schema version the database has afterwards.
int migrate(Database& db);

int schema_version(const Database& db);

}  // namespace tavrin::service
