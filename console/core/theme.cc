/*
 * Finds theme colours by name and passes changes of one process-wide colour to its listeners,
 * synchronously and in subscription order.
 */
#include "core/theme.h"

#include <cstdio>

namespace quolt {

std::string Color::hex() const {
  // Exactly '#', six digits and the closing NUL: {0x6C, 0x5C, 0xE7} gives "#6C5CE7".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", r, g, b);
  return buf;
}

const std::vector<std::pair<std::string, Color>>& themeColors() {
  static const std::vector<std::pair<std::string, Color>> table = {
      {"Roxo QUOLT", {0x6C, 0x5C, 0xE7}}, {"Verde", {0x19, 0xB5, 0x52}},
      {"Azul", {0x25, 0x63, 0xEB}},       {"Ciano", {0x08, 0x91, 0xB2}},
      {"Laranja", {0xEA, 0x58, 0x0C}},    {"Rosa", {0xDB, 0x27, 0x77}},
      {"Grafite", {0x33, 0x41, 0x55}},
  };
  return table;
}

Color colorForKey(const std::optional<std::string>& name) {
  if (name)
    for (auto& [n, c] : themeColors())
      if (n == *name) return c;
  // Reached for an absent name or one that differs from the table, even in case.
  return kDefaultThemeColor;
}

void ThemeColorValue::set(Color c) {
  if (c == value_) return;
  value_ = c;
  auto copy = listeners_;  // a listener may unsubscribe itself
  // The copy means a listener removed during this loop still runs in it, while one added waits for
  // the next change.
  for (auto& [id, fn] : copy) fn(c);
}

int ThemeColorValue::subscribe(std::function<void(Color)> listener) {
  listeners_.emplace_back(nextId_, std::move(listener));
  return nextId_++;
}

void ThemeColorValue::unsubscribe(int id) {
  // Ids are not reused, so a stale one removes nothing.
  std::erase_if(listeners_, [id](auto& p) { return p.first == id; });
}

ThemeColorValue& appThemeColor() {
  static ThemeColorValue v;
  return v;
}

}  // namespace quolt
