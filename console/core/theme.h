// The theme colour table and the process-wide observable theme colour.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quolt {

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
  std::string hex() const;  // "#RRGGBB"
};

// The seven named colours, in the order the configuration screen shows them.
const std::vector<std::pair<std::string, Color>>& themeColors();
inline constexpr Color kDefaultThemeColor{0x6C, 0x5C, 0xE7};
Color colorForKey(const std::optional<std::string>& name);

// An observable value: listeners run on every change.
class ThemeColorValue {
 public:
  Color value() const { return value_; }
  void set(Color c);
  // Returns an id for unsubscribe().
  int subscribe(std::function<void(Color)> listener);
  void unsubscribe(int id);

 private:
  Color value_ = kDefaultThemeColor;
  int nextId_ = 1;
  std::vector<std::pair<int, std::function<void(Color)>>> listeners_;
};

ThemeColorValue& appThemeColor();

}  // namespace quolt
