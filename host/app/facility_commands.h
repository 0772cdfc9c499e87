// The facility commands the page reaches through the bridge besides the ten host commands:
//   http:upload {requestId, chunk: base64} -> null   (a piece of the body of the fetch to come)
//   http:fetch  {requestId, method, url, headers: [[name, value]...], body: base64 | null,
//                uploaded: bool}   (uploaded: the body is what http:upload gathered for the id)
//               -> {status, statusText, url, headers: [[name, value]...], hasBody}
//   http:read   {requestId} -> {done, chunk: base64}
//   http:cancel {requestId} -> null   (the pending fetch or read fails with "Request cancelled";
//                                      a body being uploaded is dropped)
//   opener:open {url} -> null         (http, https and mailto only)
//   app:version -> "0.3.9"
//   window:start-drag {x, y} -> null  (screen coordinates of the press that starts the move)
//   window:save-file {suggestedName, content} -> {saved: bool}
//                                     (the user picks the file in the save dialog; false: cancelled)
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/command_router.h"
#include "core/http_facility.h"

namespace tavrin::host {

// Registers the http: commands and drops the page's pieces and requests when the page goes.
void addHttpCommands(Facilities& facilities, std::shared_ptr<HttpFacility> facility);
void addOpenerCommands(FacilityTable& table);
void addAppCommands(FacilityTable& table, std::string version);
void addWindowCommands(FacilityTable& table, std::function<bool(int, int)> startDrag);

// Asks the user where to save a file offered under a name, and answers the chosen path later on the
// main loop, or nothing when the user cancelled.
using ChooseSavePath = std::function<void(const std::string& suggestedName,
                                          std::function<void(std::optional<std::filesystem::path>)> chosen)>;
void addSaveCommands(FacilityTable& table, ChooseSavePath choose);

}  // namespace tavrin::host
