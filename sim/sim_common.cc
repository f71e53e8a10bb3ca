/*
 * Turns epoch seconds into local dates and back, checks and hashes text, and runs one-shot timers.
 * The date helpers go through the C library's local time, so their results follow the time zone of
 * the process. No function keeps state of its own; a pending timer lives in GLib's default main
 * context and is known to callers by its id.
 */
#include "sim_common.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace quolt::sim {

int64_t nowSec() { return g_get_real_time() / G_USEC_PER_SEC; }

static std::string formatLocal(int64_t sec, const char* fmt) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

std::string dateTimeText(int64_t sec) { return formatLocal(sec, "%Y-%m-%d %H:%M:%S"); }
std::string dateText(int64_t sec) { return formatLocal(sec, "%Y-%m-%d"); }

// mktime carries an overflowing day into the next month, so 31 January plus 1 becomes 1 February.
// With tm_isdst at -1 it works out summer time for the target day, which adding 86400 seconds per
// day would get wrong around a clock change.
int64_t dayStart(int64_t sec, int days) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

bool parseDate(const std::string& text, int64_t& out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (text[4] != '-' || text[7] != '-' || m < 1 || m > 12 || d < 1 || d > 31) return false;
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  // mktime normalises 31 February into March: such a date is not a date.
  if (tm.tm_mday != d || tm.tm_mon != m - 1) return false;
  out = t;
  return true;
}

std::string hms(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string digitsOf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::string md5Hex(const std::string& s) {
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_MD5, s.data(), static_cast<gssize>(s.size()));
  std::string out = hex;
  g_free(hex);
  return out;
}

// A length mismatch is noted in diff and the loop still walks all of `a`, wrapping around `b`. An
// empty `b` never matches, not even an empty `a`.
bool sameSecret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i % (b.empty() ? 1 : b.size())]);
  return diff == 0 && !b.empty();
}

guint after(int ms, std::function<void()> fn) {
  // The heap copy belongs to the source: GLib calls the deleter both after the timer fires and
  // when it is cancelled earlier.
  auto* f = new std::function<void()>(std::move(fn));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms < 0 ? 0 : static_cast<guint>(ms),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Firing does not reset the caller's stored id, so the callback should zero it; GLib complains
// about removing a source that is already gone.
void cancelTimer(guint& id) {
  if (id != 0) g_source_remove(id);
  id = 0;
}

}  // namespace quolt::sim
