// The look of the console: a light tonal colour scheme generated from the
// seed colour (appThemeColor), written as one GTK style sheet.
//
// CSS classes for screens (add with get_style_context()->add_class):
//   buttons   q-filled q-tonal q-outlined q-text q-danger q-danger-outlined
//             q-icon-button (round, icon only) — ActionButton/IconButton set them
//   surfaces  q-card, q-title-bar, q-banner-warning, q-tinted (light primary band)
//   text      q-title (page title), q-subtitle (smaller, faded), q-heading (bold),
//             q-section (small grey bold capitals), q-caption (small grey),
//             q-primary-text, q-error-text, q-dim
//   status    q-status-success q-status-warning q-status-error q-status-neutral
//             (text colour), and q-badge with q-badge-success/-warning/-error/-neutral
//   choices   q-segmented (a row of linked toggle segments), q-chip (toggle
//             button; :checked is selected)
//   lists     q-list, q-list-row
#pragma once

#include <string>

#include "core/theme.h"

namespace quolt {

struct Palette {
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondaryContainer, onSecondaryContainer;
  Color surface, surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh;
  Color onSurface, onSurfaceVariant, outline, outlineVariant;
  Color error, onError, errorContainer, onErrorContainer;
  Color inverseSurface, inverseOnSurface;  // the notice
  Color success, warning, neutral;
  bool dark = false;
};

// A colour with the seed's hue and chroma at a given lightness tone (CIE L*,
// 0 black .. 100 white), the chroma reduced until it fits in sRGB.
Color toneOf(Color seed, double tone, double chroma = -1);
// The light palette, or with `dark` the dark one, from the same seed.
Palette paletteFromSeed(Color seed, bool dark = false);
std::string themeCss(const Palette& palette);

// One CSS provider on the default screen, at application priority, rebuilt on
// every change of appThemeColor(). Safe to call more than once.
void installTheme();
// The same, holding only what the first page draws (the colours and the
// window's own rules) until completeTheme(): parsing and matching the rest
// would only delay the first frame.
void installThemeForFirstPage();
void completeTheme();
// What the provider holds now (empty before installTheme()).
const std::string& currentThemeCss();
const Palette& currentPalette();

}  // namespace quolt
