// Process-wide access to the platform services, and bringing the window forward.
#pragma once

#include "platform/services.h"

namespace quolt {

// The services the launcher registered (tests install their own).
PlatformServices& platformServices();

// Shows, centres and focuses the window; any failure is ignored.
void popWindowToFront();

}  // namespace quolt
