/*
 * Synthesises a recording in memory, header first and then sample after sample. The sizes in the
 * header are computed before any sample exists, so the loops that follow must together write
 * exactly `total` samples; one shared counter runs through ring, turns and pauses to ensure that.
 * A single generator seeded with the call id makes all random draws, so adding or reordering a
 * draw changes the audio that follows it.
 */
#include "recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace quolt::sim {

namespace {

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 is written as 34
// 12.
void put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::string makeRecordingWav(long callId, long seconds) {
  constexpr int kRate = 8000;
  // Zero or negative lengths become one second: 8000 samples, 16000 data bytes and a RIFF size of
  // 16036.
  const long total = std::max(1L, seconds) * kRate;
  std::string out;
  out.reserve(44 + static_cast<size_t>(total) * 2);
  out += "RIFF";
  put32(out, static_cast<uint32_t>(36 + total * 2));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, static_cast<uint32_t>(total * 2));

  std::mt19937 rng(static_cast<uint32_t>(callId));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double pi = 3.14159265358979;
  // A 425 Hz ring for the first second and a half (1 s on, 0.5 s off in spirit).
  const long ring = std::min<long>(total, kRate * 3 / 2);
  long i = 0;
  for (; i < ring; ++i) {
    double v = i < kRate ? 0.3 * std::sin(2 * pi * 425.0 * i / kRate) : 0.0;
    put16(out, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
  }
  // Then turns of "speech": voiced syllables with a wandering pitch and pauses.
  bool agent = true;
  // Carried on across syllables and turns, so a pitch change bends the wave without making it
  // jump.
  double phase = 0;
  while (i < total) {
    long turn = static_cast<long>((1.5 + 3.0 * u(rng)) * kRate);
    double base = agent ? 190 + 40 * u(rng) : 110 + 30 * u(rng);
    long end = std::min(total, i + turn);
    long syllableStart = i;
    long syllable = static_cast<long>((0.12 + 0.2 * u(rng)) * kRate);
    double pitch = base;
    for (; i < end; ++i) {
      long into = i - syllableStart;
      if (into >= syllable) {
        syllableStart = i;
        into = 0;
        syllable = static_cast<long>((0.12 + 0.2 * u(rng)) * kRate);
        pitch = base * (0.85 + 0.3 * u(rng));
      }
      // Rises from 0 to 1 and back within a syllable. A syllable has at least 0.12 * 8000 = 960
      // samples, so the divisor is never zero.
      double env = std::sin(pi * static_cast<double>(into) / static_cast<double>(syllable));
      phase += 2 * pi * pitch / kRate;
      double v = 0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.12 * std::sin(3 * phase);
      // The harmonics sum to at most 0.87, so v stays below 0.87 * 0.45 + 0.005, about 0.4, and
      // fits in 16 bits.
      v = v * env * 0.45 + 0.01 * (u(rng) - 0.5);
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)));
    }
    long gap = std::min(total, i + static_cast<long>((0.2 + 0.5 * u(rng)) * kRate));
    for (; i < gap; ++i)
      put16(out, static_cast<uint16_t>(static_cast<int16_t>(0.005 * (u(rng) - 0.5) * 32767)));
    agent = !agent;
  }
  return out;
}

}  // namespace quolt::sim
