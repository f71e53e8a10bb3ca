// Call recordings as real audio: a WAV file (8 kHz, 16-bit mono, as the
// exchange records) with a ring, then two "voices" taking turns.
#pragma once

#include <string>

namespace quolt::sim {

// The same call id and length always give the same bytes.
std::string makeRecordingWav(long callId, long seconds);

}  // namespace quolt::sim
