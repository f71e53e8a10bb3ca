// Styles of the call-history screens and the recording player, installed on
// the screen once, on first use.
#pragma once

namespace quolt {

void installHistoryCss();

}  // namespace quolt
