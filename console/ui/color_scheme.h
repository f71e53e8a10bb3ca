// Whether the desktop asks for dark or light: the settings portal's
// colour-scheme when it states one, else GTK's own dark-theme setting, the
// theme's name (":dark", "-dark") or GTK_THEME.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quolt {

// The portal's answer (0 none, 1 dark, 2 light) and GTK's view, combined.
bool schemeIsDark(std::optional<unsigned> portalScheme, bool gtkPrefersDark, const std::string& gtkThemeName,
                  const std::string& gtkThemeEnv);

// Starts following the desktop (once): `changed` runs with the new answer
// whenever it changes. The portal is asked without waiting for it; until it
// answers, GTK's settings decide. GTK's dark-theme setting is then kept in
// step, so that the theme's own widgets match the palette.
void followColorScheme(std::function<void(bool dark)> changed);
// The answer now.
bool desktopPrefersDark();

}  // namespace quolt
