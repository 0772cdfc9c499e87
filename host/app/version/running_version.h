// The running version, kept in a translation unit of its own so that a test build can link a second
// program that differs from the first by its version alone (the newer build an update test installs).
#pragma once

namespace tavrin::host {

const char* runningVersion();

}  // namespace tavrin::host
