/*
 * Builds the agent's requests as plain path and JSON pairs and posts them over HTTP or HTTPS. The
 * sending function splits the service address on each call, connects to the origin and puts the
 * path prefix in front of the request's path. Failures come back as status 0 with a reason, so
 * callers only have to look at the status.
 */
#include "uploader.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace tavrin::agent {

std::optional<SplitAddress> splitServiceAddress(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string_view kind = address.substr(0, scheme);
  if (kind != "http" && kind != "https") return std::nullopt;
  const std::size_t pathStart = address.find('/', scheme + 3);
  SplitAddress split{std::string(address.substr(0, pathStart)), ""};
  if (split.origin.size() == scheme + 3) return std::nullopt;
  if (pathStart != std::string_view::npos) {
    // A lone "/" shrinks to an empty prefix. Request paths begin with a slash, so one kept here
    // would be doubled.
    std::string_view path = address.substr(pathStart);
    while (path.ends_with('/')) path.remove_suffix(1);
    split.pathPrefix = std::string(path);
  }
  return split;
}

ServicePost httpServicePost(std::string address, std::string installId, std::string deviceName) {
  return [address = std::move(address), installId = std::move(installId), deviceName = std::move(deviceName)](
             const ServiceRequest& request, std::string_view token) {
    auto split = splitServiceAddress(address);
    if (!split) return ServiceAnswer{0, "not an http or https address"};
    httplib::Client client(split->origin);
    client.set_connection_timeout(10);
    client.set_read_timeout(120);
    client.set_write_timeout(120);
    client.enable_server_certificate_verification(true);
    httplib::Headers headers{{"Authorization", "Bearer " + std::string(token)},
                             {"X-Tavrin-Install-Id", installId},
                             {"X-Tavrin-Device-Name", deviceName}};
    auto result = client.Post(split->pathPrefix + request.path, headers, request.body, "application/json");
    if (!result) return ServiceAnswer{0, httplib::to_string(result.error())};
    return ServiceAnswer{result->status, result->body};
  };
}

ServiceRequest deviceReport(std::string_view installId, std::string_view hostName) {
  nlohmann::json body{{"installId", installId}, {"name", hostName}, {"platform", "linux"}};
  // Bytes that are not valid UTF-8 are replaced; by default dump would throw on such a host name.
  return {"/devices/report", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

ServiceRequest sessionUpload(std::string exportJson) {
  return {"/ingest/upload?source=claude_code", std::move(exportJson)};
}

}  // namespace tavrin::agent
