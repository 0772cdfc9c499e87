// Linked only into the test build's newer program; its definition is found before the library's.
#include "app/version/running_version.h"

namespace tavrin::host {

const char* runningVersion() {
  return TAVRIN_NEXT_VERSION;
}

}  // namespace tavrin::host
