/*
 * Derives a light or dark palette from one seed colour, writes it out as GTK CSS and keeps a
 * single screen-wide provider loaded with the result. Palette roles are picked by lightness: the
 * seed goes to Lab, keeps its hue, and returns to sRGB at the wanted tone. The roles become named
 * colours that the fixed rule strings refer to. One static state holds the provider, the palette
 * and the CSS text, and a change of seed or dark mode reloads that same provider. The theme can
 * start with the first page's rules alone, and completeTheme then loads the rest.
 */
#include "ui/theme_css.h"

#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/color_scheme.h"

namespace quolt {

namespace {

// sRGB <-> CIE L*a*b* (D65); tones are L* as in tonal colour systems.
struct Lab {
  // l runs from 0 for black to 100 for white. a and b are signed and both are zero for a grey;
  // taken as a vector, their length is the chroma and their angle the hue.
  double l, a, b;
};

// Takes a channel scaled to 0..1. The straight piece near black joins the power curve at the
// threshold. Example: 128 / 255 is about 0.502, which gives about 0.216 in linear light.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// The inverse of toLinear. A negative input takes the straight branch, so pow never sees a
// negative base, which would give NaN.
double fromLinear(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }
// The white point. Each value is the sum of the matching matrix row in toLab, so white (r, g and b
// all 1) divides to exactly 1 on the three axes and comes out as l 100 with a and b at 0. Change
// the matrices and these together.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
constexpr double kD = 6.0 / 29.0;
// The cube root is infinitely steep at zero, so small values use a straight line instead. The two
// meet at t = kD cubed, about 0.00886, where both give kD, about 0.207.
double labF(double t) { return t > kD * kD * kD ? std::cbrt(t) : t / (3 * kD * kD) + 4.0 / 29.0; }
// Compares with kD and not its cube, because t is here an output of labF and the pieces meet where
// that output is kD.
double labFInv(double t) { return t > kD ? t * t * t : 3 * kD * kD * (t - 4.0 / 29.0); }

// Goes from sRGB bytes to linear light, then to XYZ, then to Lab. The order matters: the matrix
// holds for linear light only, so the channels are decoded first.
Lab toLab(Color c) {
  double r = toLinear(c.r / 255.0), g = toLinear(c.g / 255.0), b = toLinear(c.b / 255.0);
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear RGB of a Lab colour; false when it lies outside sRGB.
bool labToLinear(const Lab& lab, double rgb[3]) {
  // Solves toLab's last line backwards: fy comes from l alone, and fx and fz are then offsets from
  // it by a and b. rgb is filled in even when the result is false, with values outside 0..1.
  double fy = (lab.l + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
  double x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
  rgb[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  rgb[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  rgb[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // Rounding in the two matrices can put white a hair above 1. Without this slack such a colour
  // would count as outside sRGB and send fromLch into a needless search.
  const double eps = 1e-4;
  return std::all_of(rgb, rgb + 3, [&](double v) { return v >= -eps && v <= 1 + eps; });
}

// Turns lightness, chroma and hue (in radians) into sRGB. When the colour does not fit, only
// chroma is given up; lightness and hue are kept, because the palette relies on tone for its
// contrast. A negative chroma counts as 0.
Color fromLch(double l, double chroma, double hue) {
  double rgb[3];
  double lo = 0, hi = std::max(chroma, 0.0);
  auto at = [&](double c) { return Lab{l, c * std::cos(hue), c * std::sin(hue)}; };
  // If the full chroma fits, rgb already holds the answer and the search is skipped.
  if (!labToLinear(at(hi), rgb)) {
    // Bisects for the largest chroma that fits. lo is a chroma that fits, starting from the grey
    // at 0, and hi one that does not; this needs l within 0..100. Thirty halvings shrink a range
    // of 64 to about 0.00000006, far finer than a step of an 8-bit channel.
    for (int i = 0; i < 30; ++i) {
      double mid = (lo + hi) / 2;
      if (labToLinear(at(mid), rgb))
        lo = mid;
      else
        hi = mid;
    }
    // The last probe may have been a chroma that did not fit, which leaves its values in rgb, so
    // they are computed again for lo.
    labToLinear(at(lo), rgb);
  }
  auto channel = [](double v) {
    // The inner clamp removes the small overshoot that labToLinear tolerates, so the cast to a
    // byte cannot wrap. Rounding rather than cutting off keeps a value like 127.9 at 128.
    return static_cast<uint8_t>(std::lround(std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0) * 255));
  };
  return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
}

std::string rgba(Color c, double alpha) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.2f)", c.r, c.g, c.b, alpha);
  return buf;
}

// The colours, named for the rules.
std::string colourDefinitions(const Palette& p) {
  std::string css;
  // Writes one @define-color line. The names must match the @q_ names in the rule strings below,
  // because a rule that uses an undefined name has no colour to resolve.
  auto def = [&](const char* name, Color c) {
    css += std::string("@define-color ") + name + " " + c.hex() + ";\n";
  };
  def("q_primary", p.primary);
  def("q_on_primary", p.onPrimary);
  def("q_primary_container", p.primaryContainer);
  def("q_on_primary_container", p.onPrimaryContainer);
  def("q_secondary_container", p.secondaryContainer);
  def("q_on_secondary_container", p.onSecondaryContainer);
  def("q_surface", p.surface);
  def("q_surface_lowest", p.surfaceContainerLowest);
  def("q_surface_low", p.surfaceContainerLow);
  def("q_surface_container", p.surfaceContainer);
  def("q_surface_high", p.surfaceContainerHigh);
  def("q_on_surface", p.onSurface);
  def("q_on_surface_variant", p.onSurfaceVariant);
  def("q_outline", p.outline);
  def("q_outline_variant", p.outlineVariant);
  def("q_error", p.error);
  def("q_on_error", p.onError);
  def("q_error_container", p.errorContainer);
  def("q_on_error_container", p.onErrorContainer);
  def("q_success", p.success);
  def("q_warning", p.warning);
  def("q_neutral", p.neutral);
  css += "@define-color q_scrim " + rgba({0, 0, 0}, 0.32) + ";\n";
  def("q_inverse_surface", p.inverseSurface);
  def("q_inverse_on_surface", p.inverseOnSurface);
  // Figure tones (report tiles, history icons): text on their own tint.
  struct Tone {
    const char* name;
    Color light, dark;
  };
  // These pairs do not come from the seed, so they stay put when the theme colour changes. green
  // and orange hold the same values as success and warning in paletteFromSeed; to keep them alike,
  // change both places.
  static constexpr Tone kTones[] = {{"blue", {0x15, 0x65, 0xC0}, {0x90, 0xCA, 0xF9}},
                                    {"green", {0x1B, 0x5E, 0x20}, {0x81, 0xC9, 0x95}},
                                    {"teal", {0x00, 0x69, 0x5C}, {0x80, 0xCB, 0xC4}},
                                    {"indigo", {0x28, 0x35, 0x93}, {0x9F, 0xA8, 0xDA}},
                                    {"orange", {0x9A, 0x40, 0x00}, {0xFF, 0xB8, 0x70}},
                                    {"purple", {0x6A, 0x1B, 0x9A}, {0xCE, 0x93, 0xD8}}};
  // Each tone is defined under one name, such as q_tone_blue, with the value for the current mode,
  // so rules need no dark variant. The temporary string lives until def returns, which keeps its
  // c_str() valid for the call.
  for (const Tone& t : kTones) def((std::string("q_tone_") + t.name).c_str(), p.dark ? t.dark : t.light);
  // The splash's band: white text on it in both palettes.
  def("q_splash_start", p.dark ? p.primaryContainer : p.primary);
  def("q_splash_end", p.dark ? p.surfaceContainerLow : p.primaryContainer);
  return css;
}

// What the first page draws with: the colours' transitions, the window's own
// rules and the splash. One provider for all: each one added to the screen
// restyles what is already there.
constexpr const char* kFirstPageRules = R"CSS(
* { transition: background-color 200ms ease-in-out, border-color 200ms ease-in-out; }
/* Text fades; icons take their colour in one step: GTK keeps each colour a
   symbolic icon is drawn in for good, so a fading icon grows memory. */
label { transition: background-color 200ms ease-in-out, color 200ms ease-in-out, border-color 200ms ease-in-out; }
window, .q-root, .q-page { background-color: @q_surface; color: @q_on_surface; }
selection, *:selected { background-color: @q_primary; color: @q_on_primary; }
/* the splash */
.q-splash { background-image: linear-gradient(to bottom right, @q_splash_start, @q_splash_end); }
.q-splash-card {
  background-color: #FFFFFF; border-radius: 28px; padding: 22px;
  /* Soft shadow in unblurred layers: a blurred one costs more than the rest of the frame. */
  box-shadow: 0 10px 0 0 alpha(#000000, 0.05), 0 10px 0 4px alpha(#000000, 0.045),
              0 10px 0 8px alpha(#000000, 0.035), 0 10px 0 12px alpha(#000000, 0.025),
              0 10px 0 16px alpha(#000000, 0.018), 0 10px 0 20px alpha(#000000, 0.012);
}
.q-splash-title { color: #FFFFFF; font-size: 1.7em; font-weight: bold; }
.q-splash-subtitle { color: alpha(#FFFFFF, 0.8); font-size: 1.05em; }
.q-splash-progress { color: #FFFFFF; }
)CSS";

// The rules every page but the first needs.
constexpr const char* kOtherRules = R"CSS(
/* text */
.q-title { font-size: 1.2em; font-weight: bold; }
.q-subtitle { font-size: 0.85em; color: alpha(currentColor, 0.75); }
.q-heading { font-weight: bold; font-size: 1.05em; }
.q-section { font-size: 0.8em; font-weight: bold; color: @q_on_surface_variant; }
.q-caption { font-size: 0.85em; color: @q_on_surface_variant; }
.q-dim { color: @q_on_surface_variant; }
.q-primary-text { color: @q_primary; }
.q-error-text { color: @q_error; }
.q-status-success { color: @q_success; }
.q-status-warning { color: @q_warning; }
.q-status-error { color: @q_error; }
.q-status-neutral { color: @q_neutral; }
.q-field-label { font-size: 0.9em; font-weight: bold; color: @q_on_surface_variant; }
.q-help { font-size: 0.85em; color: @q_on_surface_variant; }
.q-clock { font-feature-settings: "tnum"; }
.q-help.q-error-text { color: @q_error; }
image.q-primary-icon { color: @q_primary; }

/* surfaces */
.q-title-bar {
  background-color: @q_surface; padding: 6px 8px; min-height: 44px;
  border-bottom: 1px solid @q_outline_variant;
}
.q-card {
  background-color: @q_surface_low; border: 1px solid @q_outline_variant;
  border-radius: 16px; padding: 14px;
}
.q-tinted { background-color: alpha(@q_primary, 0.07); border-radius: 14px; padding: 8px; }
.q-banner-warning { background-color: #FFF1C2; color: #5B4300; padding: 8px 16px; }
separator.q-divider { background-color: @q_outline_variant; min-height: 1px; min-width: 1px; }

/* buttons */
button.q-filled, button.q-tonal, button.q-outlined, button.q-text, button.q-danger,
button.q-danger-outlined, button.q-icon-button, button.q-chip, .q-segmented button, button.q-day,
button.q-list-action {
  background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
  border: 1px solid transparent; border-radius: 20px; min-height: 22px; padding: 8px 18px;
  outline-style: solid; outline-width: 2px; outline-offset: -4px; outline-color: transparent;
  -gtk-outline-radius: 18px;
}
button.q-filled:focus, button.q-tonal:focus, button.q-outlined:focus, button.q-text:focus,
button.q-danger:focus, button.q-danger-outlined:focus, button.q-icon-button:focus, button.q-chip:focus,
.q-segmented button:focus, button.q-day:focus, button.q-list-action:focus {
  outline-color: alpha(@q_primary, 0.55);
}
button.q-filled:focus, button.q-danger:focus { outline-color: alpha(@q_on_primary, 0.7); }
button.q-filled { background-color: @q_primary; color: @q_on_primary; }
button.q-filled:hover { background-color: mix(@q_primary, @q_on_primary, 0.08); }
button.q-filled:active { background-color: mix(@q_primary, @q_on_primary, 0.16); }
button.q-tonal { background-color: @q_secondary_container; color: @q_on_secondary_container; }
button.q-tonal:hover { background-color: mix(@q_secondary_container, @q_on_secondary_container, 0.08); }
button.q-outlined { background-color: transparent; color: @q_primary; border-color: @q_outline; }
button.q-outlined:hover, button.q-text:hover { background-color: alpha(@q_primary, 0.08); }
button.q-outlined:active, button.q-text:active { background-color: alpha(@q_primary, 0.14); }
button.q-text { background-color: transparent; color: @q_primary; padding: 8px 12px; }
button.q-danger { background-color: @q_error; color: @q_on_error; }
button.q-danger:hover { background-color: mix(@q_error, @q_on_error, 0.08); }
button.q-danger-outlined { background-color: transparent; color: @q_error; border-color: @q_error; }
button.q-danger-outlined:hover { background-color: alpha(@q_error, 0.08); }
button.q-icon-button {
  background-color: transparent; color: @q_on_surface_variant; padding: 8px;
  min-width: 20px; min-height: 20px; border-radius: 999px;
}
button.q-icon-button:hover { background-color: alpha(@q_on_surface, 0.08); }
button.q-icon-button:active { background-color: alpha(@q_on_surface, 0.14); }
button.q-filled:disabled, button.q-tonal:disabled, button.q-danger:disabled {
  background-color: alpha(@q_on_surface, 0.12); color: alpha(@q_on_surface, 0.38);
}
button.q-outlined:disabled, button.q-danger-outlined:disabled {
  border-color: alpha(@q_on_surface, 0.12); color: alpha(@q_on_surface, 0.38);
}
button.q-text:disabled, button.q-icon-button:disabled { color: alpha(@q_on_surface, 0.38); }
button:disabled label, button:disabled image { color: inherit; }
button.q-filled spinner, button.q-danger spinner { color: @q_on_primary; }
button.q-list-action { padding: 6px; border-radius: 999px; background-color: transparent; }

/* choices */
.q-segmented button {
  background-color: transparent; color: @q_on_surface; border: 1px solid @q_outline;
  border-radius: 0; padding: 6px 14px; margin: 0;
}
.q-segmented button:not(:first-child) { border-left-width: 0; }
.q-segmented button:first-child { border-top-left-radius: 20px; border-bottom-left-radius: 20px; }
.q-segmented button:last-child { border-top-right-radius: 20px; border-bottom-right-radius: 20px; }
.q-segmented button:checked { background-color: @q_secondary_container; color: @q_on_secondary_container; }
button.q-chip {
  background-color: transparent; color: @q_on_surface_variant; border: 1px solid @q_outline;
  border-radius: 8px; padding: 4px 12px;
}
button.q-chip:checked { background-color: @q_secondary_container; color: @q_on_secondary_container; border-color: transparent; }
switch:checked { background-color: @q_primary; border-color: @q_primary; background-image: none; }
check:checked, radio:checked, check:indeterminate {
  background-color: @q_primary; border-color: @q_primary; color: @q_on_primary; background-image: none;
}

/* fields */
entry, .q-textarea {
  background-image: none; background-color: @q_surface_lowest; color: @q_on_surface;
  border: 1px solid @q_outline; border-radius: 12px; box-shadow: none;
}
entry { min-height: 34px; padding: 4px 12px; }
entry:focus, .q-textarea.q-focused { border-color: @q_primary; box-shadow: inset 0 0 0 1px @q_primary; }
entry.q-field-error, .q-textarea.q-field-error, combobox.q-field-error button.combo,
textview.q-field-error { border-color: @q_error; box-shadow: inset 0 0 0 1px @q_error; }
entry:disabled { background-color: alpha(@q_on_surface, 0.04); color: alpha(@q_on_surface, 0.38); }
entry image { color: @q_on_surface_variant; }
.q-textarea textview, .q-textarea textview text { background-color: transparent; color: @q_on_surface; }
.q-textarea { padding: 8px 12px; }
combobox button.combo {
  background-image: none; background-color: @q_surface_lowest; color: @q_on_surface;
  border: 1px solid @q_outline; border-radius: 12px; box-shadow: none; min-height: 34px; padding: 4px 12px;
}
combobox button.combo:focus { border-color: @q_primary; }
spinbutton { border-radius: 12px; }
spinbutton button { background-image: none; box-shadow: none; border-radius: 12px; }
spinner { color: @q_primary; }
progressbar trough { background-color: @q_primary_container; border: none; min-height: 4px; border-radius: 2px; }
progressbar progress { background-color: @q_primary; background-image: none; border: none; min-height: 4px; border-radius: 2px; }

/* lists */
list.q-list { background-color: transparent; color: @q_on_surface; }
list.q-list row { padding: 8px 12px; background-color: transparent; color: @q_on_surface; }
list.q-list row:hover { background-color: alpha(@q_on_surface, 0.04); }
list.q-list row:focus { background-color: alpha(@q_primary, 0.08); }
.q-list-title { font-weight: bold; }
.q-badge {
  background-color: @q_primary_container; color: @q_on_primary_container; border-radius: 999px;
  min-width: 40px; min-height: 40px;
}
.q-badge image { color: inherit; }
.q-badge.q-badge-success { background-color: alpha(@q_success, 0.15); color: @q_success; }
.q-badge.q-badge-warning { background-color: alpha(@q_warning, 0.15); color: @q_warning; }
.q-badge.q-badge-error { background-color: alpha(@q_error, 0.15); color: @q_error; }
.q-badge.q-badge-neutral { background-color: alpha(@q_neutral, 0.15); color: @q_neutral; }

/* layers */
.q-scrim { background-color: @q_scrim; }
.q-dialog { background-color: @q_surface_high; border-radius: 24px; padding: 22px 22px 16px 22px; }
.q-dialog-title { font-size: 1.3em; font-weight: bold; color: @q_on_surface; }
.q-sheet { background-color: @q_surface_low; border-radius: 24px 24px 0 0; }
.q-sheet-handle { min-height: 22px; }
.q-sheet-pill { background-color: alpha(@q_on_surface_variant, 0.4); min-width: 36px; min-height: 4px; border-radius: 2px; }
.q-notice {
  background-color: @q_inverse_surface; color: @q_inverse_on_surface; border-radius: 8px; padding: 12px 16px;
}
.q-notice label { color: @q_inverse_on_surface; }

/* pickers */
button.q-day {
  min-width: 30px; min-height: 30px; padding: 2px; border-radius: 999px; background-color: transparent;
  color: @q_on_surface;
}
button.q-day, button.q-day * { transition: none; }
button.q-day:hover { background-color: alpha(@q_on_surface, 0.08); }
button.q-day:disabled { color: alpha(@q_on_surface, 0.38); }
button.q-day.q-day-today { border-color: @q_primary; color: @q_primary; }
button.q-day.q-day-in-range { background-color: @q_primary_container; color: @q_on_primary_container; }
button.q-day.q-day-selected { background-color: @q_primary; color: @q_on_primary; }
.q-picker-headline { font-size: 1.5em; }
)CSS";

// The theme's state for the whole process. applyTheme reads dark and complete and writes palette
// and css, so the two flags must be set before it is called.
struct ThemeState {
  // Null until installTheme runs; the install functions and completeTheme test it to learn whether
  // the theme is in place.
  Glib::RefPtr<Gtk::CssProvider> provider;
  std::string css;
  Palette palette{};
  int subscription = 0;
  // True by default, so a plain installTheme loads the full sheet. Only installThemeForFirstPage
  // clears it, and completeTheme sets it again.
  bool complete = true;
  bool dark = false;
};

// Built on first use, so it does not depend on the order in which globals are constructed. Nothing
// locks it: use it from the GTK main thread.
ThemeState& themeState() {
  static ThemeState s;
  return s;
}

// Rebuilds the palette and the sheet for seed and reloads the provider. The provider must already
// exist, as it is used without a check.
void applyTheme(Color seed) {
  auto& s = themeState();
  s.palette = paletteFromSeed(seed, s.dark);
  // Until the theme is complete, a change of colour or mode also loads only the first page's
  // rules, so it does not bring in the full sheet early.
  s.css = s.complete ? themeCss(s.palette) : colourDefinitions(s.palette) + kFirstPageRules;
  try {
    // Loading replaces the provider's whole content, so it need not be added to the screen again.
    // If GTK rejects the sheet, the error ends in a warning, while palette and css already hold
    // the new values.
    s.provider->load_from_data(s.css);
  } catch (const Glib::Error& e) {
    g_warning("theme CSS rejected: %s", e.what().c_str());
  }
}

}  // namespace

// Gives seed's hue at another lightness. A negative chroma means the seed's own is kept. fromLch
// may still lower the chroma, so the result can be duller than asked, but not lighter or darker.
Color toneOf(Color seed, double tone, double chroma) {
  Lab lab = toLab(seed);
  double c = chroma >= 0 ? chroma : std::hypot(lab.a, lab.b);
  return fromLch(tone, c, std::atan2(lab.b, lab.a));
}

Palette paletteFromSeed(Color seed, bool dark) {
  Lab lab = toLab(seed);
  // Holds the accent between dull and garish: a seed of chroma 10 is raised to 36 and one of 100
  // is lowered to 64. The seed's own lightness is not used, only its hue and this chroma.
  double chroma = std::clamp(std::hypot(lab.a, lab.b), 36.0, 64.0);
  auto primary = [&](double tone) { return toneOf(seed, tone, chroma); };
  auto secondary = [&](double tone) { return toneOf(seed, tone, 16); };
  // Surfaces and text take a trace of the seed's hue: chroma 4 here and 8 for variant, against at
  // least 36 asked for primary.
  auto neutral = [&](double tone) { return toneOf(seed, tone, 4); };
  auto variant = [&](double tone) { return toneOf(seed, tone, 8); };
  // Each role at its light tone and, in the dark palette, its mirrored one:
  // light text on dark surfaces.
  auto tone = [dark](double light, double darkTone) { return dark ? darkTone : light; };
  // For colours that must keep their meaning whatever the seed is; only the mode chooses between
  // the two.
  auto fixed = [dark](Color light, Color darkColor) { return dark ? darkColor : light; };
  Palette p;
  p.dark = dark;
  // Tone alone fixes luminance, whatever the hue. Tone 40 has a luminance of (56 / 116) cubed,
  // about 0.11, so white text on it gets 1.05 / 0.16, about 6.5 to 1. In the dark palette tone 20
  // on tone 80 gives about 7.7 to 1. Moving a tone changes the contrast of its pair.
  p.primary = primary(tone(40, 80));
  p.onPrimary = dark ? primary(20) : Color{255, 255, 255};
  p.primaryContainer = primary(tone(90, 30));
  p.onPrimaryContainer = primary(tone(10, 90));
  p.secondaryContainer = secondary(tone(90, 30));
  p.onSecondaryContainer = secondary(tone(10, 90));
  // The surfaces form a ladder. From lowest to high they run white, 98, 96, 94, 92 in the light
  // palette and 4, 6, 10, 12, 17 in the dark one, so each step moves towards the text's tone. Keep
  // that order when changing one, or raised layers stop standing out.
  p.surface = neutral(tone(98, 6));
  p.surfaceContainerLowest = dark ? neutral(4) : Color{255, 255, 255};
  p.surfaceContainerLow = neutral(tone(96, 10));
  p.surfaceContainer = neutral(tone(94, 12));
  p.surfaceContainerHigh = neutral(tone(92, 17));
  p.onSurface = neutral(tone(10, 90));
  p.onSurfaceVariant = variant(tone(30, 80));
  p.outline = variant(tone(50, 60));
  p.outlineVariant = variant(tone(80, 30));
  // Swaps light and dark against the page, so a notice drawn with this pair stands out: tone 20
  // over a surface of 98, or 90 over one of 6.
  p.inverseSurface = neutral(tone(20, 90));
  p.inverseOnSurface = neutral(tone(95, 20));
  p.error = fixed({0xB3, 0x26, 0x1E}, {0xF2, 0xB8, 0xB5});
  p.onError = fixed({255, 255, 255}, {0x60, 0x14, 0x10});
  p.errorContainer = fixed({0xF9, 0xDE, 0xDC}, {0x8C, 0x1D, 0x18});
  p.onErrorContainer = fixed({0x41, 0x0E, 0x0B}, {0xF9, 0xDE, 0xDC});
  // Text on their own 15 % tint (a status bar, a badge) reads at 4.5:1 or more.
  p.success = fixed({0x1B, 0x5E, 0x20}, {0x81, 0xC9, 0x95});
  p.warning = fixed({0x9A, 0x40, 0x00}, {0xFF, 0xB8, 0x70});
  p.neutral = fixed({0x5F, 0x5F, 0x5F}, {0xC4, 0xC4, 0xC4});
  return p;
}

// At equal specificity the later rule wins in CSS, so kOtherRules can override kFirstPageRules and
// their order matters.
std::string themeCss(const Palette& p) { return colourDefinitions(p) + kFirstPageRules + kOtherRules; }

void installThemeForFirstPage() {
  auto& s = themeState();
  // Leaves before touching complete: clearing it for a theme already installed would make the next
  // colour change drop the other rules.
  if (s.provider) return;
  // Set before installTheme, which builds and loads the sheet at once.
  s.complete = false;
  installTheme();
}

// Loads the remaining rules into the same provider. Does nothing before the theme is installed or
// once it is complete, so it can be called repeatedly.
void completeTheme() {
  auto& s = themeState();
  if (!s.provider || s.complete) return;
  s.complete = true;
  applyTheme(appThemeColor().value());
}

// Runs its setup once; later calls return at the provider check. GTK must be initialised with a
// display, since the default screen is used below.
void installTheme() {
  auto& s = themeState();
  if (s.provider) return;
  s.provider = Gtk::CssProvider::create();
  s.provider->signal_parsing_error().connect(
      [](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& e) {
        g_warning("theme CSS, line %u: %s", section ? section->get_start_line() + 1 : 0, e.what().c_str());
      });
  // The provider is created before this, because the callback's applyTheme loads into it. The
  // callback stores dark first, as the palette is built from it.
  followColorScheme([](bool dark) {
    themeState().dark = dark;
    applyTheme(appThemeColor().value());
  });
  // Read before the first applyTheme, so a dark desktop does not start with the light palette.
  s.dark = desktopPrefersDark();
  applyTheme(appThemeColor().value());
  // Added only after it has been loaded, so existing widgets are styled once with a filled sheet.
  // Application priority puts these rules above the GTK theme's and below the user's own CSS.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), s.provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  s.subscription = appThemeColor().subscribe([](Color c) { applyTheme(c); });
}

// Both references point into the shared state and show new content after the next applyTheme, so
// copy the value to keep an old one. The text is empty until a theme has been installed.
const std::string& currentThemeCss() { return themeState().css; }
const Palette& currentPalette() { return themeState().palette; }

}  // namespace quolt
