// One console per user: the first start listens on a socket in a folder only
// its user can enter; later starts by that user wake it and end.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/async.h"

namespace quolt {

// The user's private folder for the socket: $XDG_RUNTIME_DIR when it is a
// folder of the user's that nobody else can write, otherwise
// <tmp>/quolt-callcenter-<uid>, made 0700. None, with `why` filled, when
// neither is safe (another user made the tmp one first).
std::optional<std::string> instanceDir(std::string* why = nullptr);

// True when this process is the user's first console and now listens
// (onShow runs for each later start by the same user); false after waking
// the first one. Without a safe folder the console runs unguarded and says so
// on stderr.
Task<bool> claimSingleInstance(std::function<void()> onShow);

}  // namespace quolt
