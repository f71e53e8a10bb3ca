// Small helpers shared by the simulator's parts: JSON alias, clock texts,
// timers on the GLib loop and the error the handlers turn into envelopes.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace quolt::sim {

using Json = nlohmann::ordered_json;

// How a refusal is wrapped in the REST answer.
enum class ErrorShape { Error, Response, Result };

// A refusal that the REST layer turns into an envelope with `status`.
class SimError : public std::runtime_error {
 public:
  SimError(int status, const std::string& message, ErrorShape shape = ErrorShape::Error)
      : std::runtime_error(message), status(status), shape(shape) {}
  int status;
  ErrorShape shape;
};

// Seconds since the epoch.
int64_t nowSec();
// Local "YYYY-MM-DD HH:MM:SS" / "YYYY-MM-DD" of an epoch second.
std::string dateTimeText(int64_t sec);
std::string dateText(int64_t sec);
// Local midnight of the day that holds `sec`, moved by `days` whole days.
int64_t dayStart(int64_t sec, int days = 0);
// Parses "YYYY-MM-DD" into local midnight; false when malformed.
bool parseDate(const std::string& text, int64_t& out);
// "HH:MM:SS" of a number of seconds (hours may pass 24).
std::string hms(int64_t seconds);

bool isDigits(const std::string& s);
std::string digitsOf(const std::string& s);
// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(const std::string& s);
// Comparison whose time does not depend on where the texts differ.
bool sameSecret(const std::string& a, const std::string& b);

// Runs `fn` once after `ms` on the default main context; returns the source id.
guint after(int ms, std::function<void()> fn);
// Removes a pending source (if any) and zeroes the id.
void cancelTimer(guint& id);

}  // namespace quolt::sim
