#include "http/server.h"

#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "build_settings.h"
#include "http/admission.h"
#include "http/http_support.h"
#include "http/routes.h"
#include "http/service_context.h"
#include "storage/migrations.h"
#include "storage/secrets.h"

namespace tavrin::service {
namespace {

// Enough pending connections for a burst of a thousand clients opening their streams at once; the kernel
// caps it at its own limit.
constexpr int kListenBacklog = 4096;

// The listening socket's options. Unlike the library's defaults there is no SO_REUSEPORT: a second service
// on a port already in use must fail to start, not quietly share the port (and split the clients between
// two databases). SO_REUSEADDR only lets a restarted service take its port back from closing connections.
// The socket is remembered so its listen queue can be enlarged once it listens.
void listening_socket_options(socket_t sock, socket_t& remembered) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // Accepted connections inherit it: an answer's head and body, and each stream frame, go out at once
  // instead of waiting for the client to acknowledge the previous write.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  remembered = sock;
}

std::atomic<httplib::Server*> g_server{nullptr};
std::atomic<RunSignals*> g_signals{nullptr};
std::atomic<RunFeed*> g_feed{nullptr};
std::atomic<BuildSimulator*> g_builds{nullptr};
std::atomic<bool> g_stop_requested{false};
std::atomic<bool> g_serving{false};
std::atomic<int> g_port{0};

void add_common_headers(const httplib::Request& req, httplib::Response& res) {
  if (!res.has_header("x-request-id")) res.set_header("x-request-id", "req_" + random_hex(8));
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && is_loopback_origin(origin) && !res.has_header("Access-Control-Allow-Origin")) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "x-run-id, x-thread-id, idempotency-key, x-request-id");
  }
}

// Decided from the request line and headers alone, before the library reads any body: the connection
// caps, the route's body limit, and for a large body on a route that needs one, a valid bearer. Answers
// whether the request was refused.
bool refused_before_body(ServiceContext& ctx, ConnectionThreads* threads, const httplib::Request& req,
                         httplib::Response& res) {
  if (threads && !threads->admit(req.remote_addr)) {
    answer_and_close(req, res, kTooManyConnections);
    return true;
  }
  if (req.method == "OPTIONS") return false;
  const auto length = declared_body_length(req);
  const RouteAccess access = route_access(req.path);
  const size_t limit = body_limit(req.path);
  const ErrorForm form = req.path == "/ingest/upload" ? ErrorForm::kText : ErrorForm::kNested;
  if (length && *length > limit) {
    answer_and_close(req, res,
                     req.path == "/ingest/upload"     ? kExportTooLarge
                     : access == RouteAccess::kPublic ? kPublicBodyTooLarge
                                                      : kBodyTooLarge,
                     form);
    return true;
  }
  if (!length && access != RouteAccess::kBearer) {
    answer_and_close(req, res, kLengthRequired, form);
    return true;
  }
  if (access == RouteAccess::kBearer && (!length || *length > kReadBeforeAuthBytes) &&
      !ctx.auth.still_valid(bearer_token(req))) {
    answer_and_close(req, res, kTokenInvalid, form);
    return true;
  }
  return false;
}

void install_middleware(httplib::Server& server, ServiceContext& ctx,
                        const std::atomic<ConnectionThreads*>& threads) {
  server.set_pre_routing_handler([&ctx, &threads](const httplib::Request& req, httplib::Response& res) {
    add_common_headers(req, res);
    if (refused_before_body(ctx, threads.load(), req, res)) return httplib::Server::HandlerResponse::Handled;
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers",
                     "Authorization, Content-Type, Idempotency-Key, X-Request-Id, X-Tavrin-Install-Id");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/__test__/")) return httplib::Server::HandlerResponse::Unhandled;
    if (const auto delay = ctx.faults.take_delay(req.method, req.path)) {
      ctx.signals.pause(std::chrono::milliseconds(*delay));
    }
    if (const auto failure = ctx.faults.take_route_failure(req.method, req.path)) {
      send_refusal(res, {failure->status, failure->code, failure->message});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // A client that waits to be told to send its body hears the refusal instead of "100 Continue": the
  // library asks this before the pre-routing handler runs.
  server.set_expect_100_continue_handler(
      [&ctx, &threads](const httplib::Request& req, httplib::Response& res) {
        if (!refused_before_body(ctx, threads.load(), req, res)) return 100;
        add_common_headers(req, res);
        return res.status;
      });

  // Every failure answer carries a JSON body; those cpp-httplib produces itself get one here.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        add_common_headers(req, res);
        // Refusals made before the body was read carry their own answer and close the connection.
        if (!res.body.empty() || res.status == 204 || res.get_header_value("Connection") == "close") {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        switch (res.status) {
          case 404:
            send_refusal(res, no_route(req.method, req.path));
            break;
          case 413:
            if (req.path == "/ingest/upload") {
              send_refusal(res, kExportTooLarge, ErrorForm::kText);
            } else {
              send_refusal(res, kBodyTooLarge);
            }
            break;
          case 405:
            send_refusal(res, kMethodNotAllowed);
            break;
          default:
            send_refusal(res, unreadable_request(res.status));
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
        add_common_headers(req, res);
        try {
          std::rethrow_exception(error);
        } catch (const nlohmann::json::exception& json_error) {
          // A member of the wrong type that a handler read with a default.
          send_refusal(res, mistyped_member(json_error.what()));
        } catch (const std::exception& other) {
          std::fprintf(stderr, "tavrin-service: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(),
                       other.what());
          send_refusal(res, kServiceFailed);
        } catch (...) {
          send_refusal(res, kServiceFailed);
        }
      });
}

// The data folder holds every user's conversations, tokens and keys: only its owner may enter it, and the
// database files are the owner's alone, whatever the umask and whatever an earlier version left. SQLite
// gives its -wal and -shm files the database file's mode, so the database is created private before it is
// opened.
std::string database_path(const ServiceConfig& config) {
  if (config.data_dir == ":memory:") return config.data_dir;
  const std::filesystem::path folder(config.data_dir);
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const auto path = folder / "tavrin.db";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  keep_database_private(path);
  return path.string();
}

}  // namespace

void keep_database_private(const std::filesystem::path& database) {
  if (database.empty() || database == ":memory:") return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code missing;
    std::filesystem::permissions(database.string() + suffix,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, missing);
  }
}

void request_stop() {
  g_stop_requested = true;
  if (auto* signals = g_signals.load()) signals->stop();
  if (auto* feed = g_feed.load()) feed->stop();
  if (auto* builds = g_builds.load()) builds->stop();
  if (auto* server = g_server.load()) server->stop();
  // Requests under way finish (their streams end at their next step); then every connection still open,
  // an idle keep-alive one above all, is ended so the server's last threads return at once.
  constexpr auto kGrace = std::chrono::milliseconds(150);
  while (g_serving) {
    std::this_thread::sleep_for(kGrace);
    if (g_serving) shut_down_connections(g_port);
  }
}

int run_service(const ServiceConfig& config, const std::function<void(int port)>& on_listening) {
  const std::string db_path = database_path(config);
  Database db = Database::open(db_path);
  migrate(db);
  // Files an earlier version left readable by others are private from here on.
  keep_database_private(db_path);
  AuthStore auth(db, system_now_ms,
                 std::chrono::duration_cast<std::chrono::milliseconds>(config.token_ttl).count(),
                 tavrin::settings::kUserTokenPrefix,
                 std::chrono::duration_cast<std::chrono::milliseconds>(config.refresh_ttl).count());
  ThreadStore threads(db);
  Faults faults;
  RunFeed feed;
  RunStore runs(db, system_now_ms, feed, [&faults](int64_t seq) { return faults.should_stop_at(seq); });
  IncognitoStore incognito(db, system_now_ms);
  PreferencesStore preferences(db);
  MemoryStore memory(db, system_now_ms);
  RunSignals signals;
  AccountServices account(db, config.data_dir, system_now_ms);
  if (const int ended = fail_interrupted_runs(runs); ended > 0) {
    std::fprintf(stderr, "tavrin-service: ended %d run(s) interrupted by the previous stop\n", ended);
  }
  NotificationHub notifications(db, signals, system_now_ms);
  // Builds move slower than replies so a reader can watch them; never faster than 100 ms a step.
  BuildStore build_store(db);
  BuildSimulator builds(notifications, &build_store,
                        std::max(config.pace * 40, std::chrono::milliseconds(100)));
  if (const int ended = builds.fail_interrupted(); ended > 0) {
    std::fprintf(stderr, "tavrin-service: ended %d build(s) interrupted by the previous stop\n", ended);
  }
  RunHooks hooks;
  hooks.standing_rules = [&memory](const std::string& user_id) { return memory.enforced_texts(user_id); };
  hooks.tool_ending = [&builds](const RunRow& run, const nlohmann::json& start, const nlohmann::json& end) {
    if (auto spec = build_started_by(start, end)) {
      spec->user_id = run.user_id;
      spec->thread_id = run.thread_id;
      builds.start(*spec);
    }
  };
  hooks.meter = &account.meter;
  RunExecutor executor(runs, signals, config.pace, hooks);

  httplib::Server server;
  // The library owns the queue it asks for; the middleware only borrows it while the server listens.
  std::atomic<ConnectionThreads*> connection_threads{nullptr};
  server.new_task_queue = [&connection_threads, caps = config.connection_caps] {
    auto* queue = new ConnectionThreads(caps);
    connection_threads = queue;
    return queue;
  };
  server.set_payload_max_length(kMaxUploadBytes);
  // Clients keep connections open between requests and reuse them at once; a server that drops an idle
  // connection after 2 s (or after 5 requests) races a client sending on it, which sees the connection
  // reset before any answer. Idle connections only cost a parked thread here.
  server.set_keep_alive_timeout(60);
  server.set_keep_alive_max_count(1000);
  server.set_read_timeout(10);
  server.set_write_timeout(10);

  ServiceContext ctx{config,  "",   auth,   threads, runs,   incognito,     preferences, executor,
                     signals, feed, faults, account, memory, notifications, builds};
  install_middleware(server, ctx, connection_threads);
  register_auth_routes(server, ctx);
  register_conversation_routes(server, ctx);
  register_chat_routes(server, ctx);
  register_run_routes(server, ctx);
  register_account_routes(server, ctx);
  register_memory_routes(server, ctx);
  register_notification_routes(server, ctx);
  register_build_routes(server, ctx);
  register_billing_routes(server, ctx);
  register_connector_routes(server, ctx);
  if (config.test_controls) register_test_routes(server, ctx);

  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t sock) { listening_socket_options(sock, listening); });
  int port = config.port;
  errno = 0;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) port = 0;
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = 0;
  }
  if (port == 0) {
    const int error = errno;
    std::fprintf(stderr, "tavrin-service: cannot listen on 127.0.0.1:%d: %s\n", config.port,
                 error == EADDRINUSE ? "the port is already in use (is another service running?)"
                 : error != 0        ? std::strerror(error)
                                     : "the address could not be bound");
    return 1;
  }
  // The library listens with a queue of 5; listening again on the bound socket enlarges it.
  if (listening != INVALID_SOCKET) ::listen(listening, kListenBacklog);
  ctx.origin = "http://127.0.0.1:" + std::to_string(port);
  g_signals = &signals;
  g_feed = &feed;
  g_builds = &builds;
  g_port = port;
  g_serving = true;
  g_server = &server;
  on_listening(port);
  if (!g_stop_requested) server.listen_after_bind();
  g_serving = false;
  g_server = nullptr;
  g_builds = nullptr;
  g_signals = nullptr;
  g_feed = nullptr;
  signals.stop();
  feed.stop();
  builds.stop();
  executor.join_all();
  return 0;
}

}  // namespace tavrin::service
