// The whole service: store, assistant runs and HTTP server, from configuration to a listening socket.
#pragma once

#include <filesystem>
#include <functional>

#include "http/service_config.h"

namespace tavrin::service {

// Opens the store, ends runs an earlier process left unfinished, binds 127.0.0.1 and calls on_listening
// with the bound port, then serves until `stop_requested` is signalled through request_stop(). Answers the
// process exit code.
int run_service(const ServiceConfig& config, const std::function<void(int port)>& on_listening);
void request_stop();

// Owner read and write only, for the database file and the -wal, -shm and -journal files beside it.
void keep_database_private(const std::filesystem::path& database);

}  // namespace tavrin::service
