// A recording player's failure as the agent reads it: a Portuguese sentence
// for the common causes, then the player's own words (libmpv speaks English).
#pragma once

#include <optional>
#include <string>

namespace quolt {

// The cause in the agent's words ("o servidor recusou a conexão"), lower
// case and without a full stop; none when the player's text says nothing we
// know.
std::optional<std::string> playerFailureCause(const std::string& detail);

// What the player shows for an error of playback: the cause as a sentence
// (or a general one), the player's text on the next line.
std::string playerFailureText(const std::string& detail);

// What the player shows when it could not open the recording: "Não consegui
// abrir: " and the cause, the player's text on the next line (the text alone
// when the cause is not known).
std::string playerOpenFailureText(const std::string& detail);

}  // namespace quolt
