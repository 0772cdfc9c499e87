/*
 * Fills the command table with handlers that check the page's JSON arguments, call a facility and
 * answer through `reply`, either at once or from a later callback. An HTTP exchange is a sequence
 * tied together by requestId: optional http:upload messages, one http:fetch that answers with the
 * response head, then http:read calls until `done` is true. Uploaded pieces wait in a map shared
 * by the upload, fetch and cancel handlers and by the hook that runs when the page leaves.
 */
#include "app/facility_commands.h"

#include <glib.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/gobject_ptr.h"
#include "core/export_file.h"
#include "platform/default_handler.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

// Bodies cross the bridge as base64 because a JSON string cannot carry arbitrary bytes.
std::string toBase64(const std::string& bytes) {
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return encoded.get();
}

// The explicit length matters: decoded data may contain zero bytes, at which a plain C string
// would end.
std::string fromBase64(const std::string& text) {
  gsize length = 0;
  GBufferPtr decoded(g_base64_decode(text.c_str(), &length));
  return std::string(reinterpret_cast<const char*>(decoded.get()), length);
}

// Arguments that are not an object, a missing key and a non-string value all give nullopt. An
// empty string counts as present.
std::optional<std::string> textMember(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Bodies the page sends ahead of their request, piece by piece, by request id. Main loop only.
using Uploads = std::map<std::string, std::vector<std::string>, std::less<>>;

// Turns the page's request description into an HttpRequest; nullopt when it is malformed.
std::optional<HttpRequest> parseRequest(const json& args) {
  // Method and URL are required, while headers and body may be absent or null. An empty body
  // string still produces a body of zero bytes, which differs from having none.
  auto method = textMember(args, "method");
  auto url = textMember(args, "url");
  if (!method || !url) return std::nullopt;
  HttpRequest request{*method, *url, {}, std::nullopt};
  if (auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
    if (!headers->is_array()) return std::nullopt;
    for (const auto& pair : *headers) {
      // One malformed pair rejects the whole request, so no request goes out with some of its
      // headers silently dropped.
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::nullopt;
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto body = args.find("body"); body != args.end() && !body->is_null()) {
    if (!body->is_string()) return std::nullopt;
    request.body = fromBase64(body->get<std::string>());
  }
  return request;
}

// A screen coordinate as the page measured it (possibly fractional under zoom); nullopt for anything
// that is not a finite number within the range of a screen position.
std::optional<int> screenCoordinate(const json& value) {
  constexpr double kLimit = 1 << 24;  // far beyond any screen, far inside int
  double number;
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // Read as int64, 18446744073709551615 would turn into -1 and pass the range test.
  if (value.is_number_integer() && value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kLimit)) return std::nullopt;
    number = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    const std::int64_t whole = value.get<std::int64_t>();
    if (whole < -static_cast<std::int64_t>(kLimit) || whole > static_cast<std::int64_t>(kLimit))
      return std::nullopt;
    number = static_cast<double>(whole);
  } else if (value.is_number_float()) {
    number = value.get<double>();
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(number) || std::fabs(number) > kLimit) return std::nullopt;
  // The finite and range checks above keep this conversion well defined. Halves round away from
  // zero: 12.5 gives 13 and -12.5 gives -13.
  return static_cast<int>(std::lround(number));
}

// A list of [name, value] pairs keeps the order and any repeated names, such as several Set-Cookie
// headers, which an object would merge. No headers gives an empty array, not null.
json headersJson(const HttpHeaders& headers) {
  json list = json::array();
  for (const auto& [name, value] : headers) list.push_back({name, value});
  return list;
}

}  // namespace

void addHttpCommands(Facilities& facilities, std::shared_ptr<HttpFacility> facility) {
  FacilityTable& table = facilities.commands;
  auto uploads = std::make_shared<Uploads>();
  // Pieces and requests belong to the page that sent them: a reload or navigation drops both, so a
  // large upload cut short by a reload is not held until the program ends.
  facilities.pageLeft.push_back([facility, uploads] {
    uploads->clear();
    facility->cancelAll();
  });
  // A large body comes in pieces of modest size, each decoded as it arrives, so no single message
  // holds the main loop for long; the fetch then takes the assembled bytes without another copy.
  table["http:upload"] = [uploads](const json& args, Reply reply) {
    // The first chunk for an id creates its list and later ones are appended, so the page must
    // send them in body order. Each chunk has to be complete base64 by itself, since it is decoded
    // separately.
    auto id = textMember(args, "requestId");
    auto chunk = textMember(args, "chunk");
    if (!id || !chunk) {
      reply(CommandResult::failure("Malformed HTTP request"));
      return;
    }
    (*uploads)[*id].push_back(fromBase64(*chunk));
    // Success means only that the piece is stored; it is not passed to the facility until an
    // http:fetch with the same id sets `uploaded`.
    reply(CommandResult::success(nullptr));
  };
  table["http:fetch"] = [facility, uploads](const json& args, Reply reply) {
    auto id = textMember(args, "requestId");
    auto request = parseRequest(args);
    const bool uploaded = args.is_object() && args.value("uploaded", false) == true;
    // The body comes either inline or from earlier uploads, never both. On refusal, pieces already
    // stored under the id are dropped so that they do not linger.
    if (!id || !request || (uploaded && request->body)) {
      if (id) uploads->erase(*id);
      reply(CommandResult::failure("Malformed HTTP request"));
      return;
    }
    if (uploaded) {
      // Without stored pieces, an `uploaded` request still carries an empty body rather than none.
      request->body = std::string();
      if (auto pending = uploads->find(*id); pending != uploads->end()) {
        // The pieces are moved out before the entry is erased, since erasing destroys the vector.
        // The id is then free for a new upload.
        request->bodyPieces = std::move(pending->second);
        uploads->erase(pending);
      }
    }
    // The answer waits for the facility's callback, so `reply` is copied into it. It holds the
    // head only; the page collects the body through http:read under the same id.
    facility->fetch(*id, std::move(*request), [reply](HttpOutcome<HttpResponseHead> outcome) {
      if (!outcome.ok()) {
        reply(CommandResult::failure(outcome.error()));
        return;
      }
      const auto& head = outcome.value();
      reply(CommandResult::success({{"status", head.status},
                                    {"statusText", head.statusText},
                                    {"url", head.url},
                                    {"headers", headersJson(head.headers)},
                                    {"hasBody", head.hasBody}}));
    });
  };
  table["http:read"] = [facility](const json& args, Reply reply) {
    auto id = textMember(args, "requestId");
    if (!id) {
      reply(CommandResult::failure("Malformed HTTP request"));
      return;
    }
    facility->read(*id, [reply](HttpOutcome<BodyChunk> outcome) {
      if (!outcome.ok()) {
        reply(CommandResult::failure(outcome.error()));
        return;
      }
      reply(CommandResult::success(
          {{"done", outcome.value().done}, {"chunk", toBase64(outcome.value().bytes)}}));
    });
  };
  table["http:cancel"] = [facility, uploads](const json& args, Reply reply) {
    auto id = textMember(args, "requestId");
    if (!id) {
      reply(CommandResult::failure("Malformed HTTP request"));
      return;
    }
    // Cancelling covers both stages: pieces still waiting for their fetch and a request already
    // handed over. The page gets success even if the id had no stored pieces.
    uploads->erase(*id);
    facility->cancel(*id);
    reply(CommandResult::success(nullptr));
  };
}

void addOpenerCommands(FacilityTable& table) {
  table["opener:open"] = [](const json& args, Reply reply) {
    auto url = textMember(args, "url");
    if (!url) {
      reply(CommandResult::failure("Malformed open request"));
      return;
    }
    auto opened = openWithDefaultHandler(*url);
    reply(opened ? CommandResult::success(nullptr) : CommandResult::failure(opened.error()));
  };
}

void addAppCommands(FacilityTable& table, std::string version) {
  table["app:version"] = [version](const json&, Reply reply) { reply(CommandResult::success(version)); };
}

void addWindowCommands(FacilityTable& table, std::function<bool(int, int)> startDrag) {
  table["window:start-drag"] = [startDrag = std::move(startDrag)](const json& args, Reply reply) {
    // `contains` has to come first, because operator[] on a const object requires the key to
    // exist. For {"x": 12.5, "y": 40}, startDrag receives 13 and 40.
    auto x = args.is_object() && args.contains("x") ? screenCoordinate(args["x"]) : std::nullopt;
    auto y = args.is_object() && args.contains("y") ? screenCoordinate(args["y"]) : std::nullopt;
    if (!x || !y) {
      reply(CommandResult::failure("Malformed drag request"));
      return;
    }
    const bool started = startDrag(*x, *y);
    reply(started ? CommandResult::success(nullptr) : CommandResult::failure("No window"));
  };
}

void addSaveCommands(FacilityTable& table, ChooseSavePath choose) {
  table["window:save-file"] = [choose = std::move(choose)](const json& args, Reply reply) {
    auto request = parseSaveRequest(args);
    if (!request) {
      reply(CommandResult::failure("Malformed save request"));
      return;
    }
    // The path may be chosen long after this handler has returned. The shared pointer keeps the
    // content alive until then and lets copies of the callback share one buffer.
    auto content = std::make_shared<std::string>(std::move(request->content));
    choose(request->suggestedName, [content, reply](std::optional<std::filesystem::path> path) {
      // Dismissing the choice is a success with `saved` false, so the page can tell it from a
      // failed write.
      if (!path) {
        reply(CommandResult::success({{"saved", false}}));
        return;
      }
      auto saved = saveChosenFile(*path, *content);
      reply(saved ? CommandResult::success({{"saved", true}}) : CommandResult::failure(saved.error()));
    });
  };
}

}  // namespace tavrin::host
