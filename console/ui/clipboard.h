// The desktop clipboard (the CLIPBOARD selection, what Ctrl+V pastes).
#pragma once

#include <string>

namespace quolt {

// Replaces the clipboard's content with a plain text.
void copyToClipboard(const std::string& text);

}  // namespace quolt
