/*
 * Builds the settings form once in the constructor, then drives it from two fields, busy and
 * error, which redraw() copies into the widgets; a coroutine changes those fields first and calls
 * redraw() after. Saving runs in a fixed order: store the values, reach the server, check the key.
 * A full pass leaves the page, to login on first run and back to the page below otherwise, while a
 * failure ends in the error label with the form usable again. Picking a colour takes its own path,
 * which neither reads nor sets busy.
 */
#include "screens/signin/config_screen.h"

#include "screens/update/update_flow.h"
#include "screens/signin/login_screen.h"
#include "ui/page_stack.h"

// The example address in the URL field's hint is a build setting.
#ifndef QUOLT_CONFIG_URL_HINT
#define QUOLT_CONFIG_URL_HINT "https://pabx.suaempresa.com.br"
#endif

namespace quolt {

namespace {

// The rules apply to the whole screen, not to one page, so the static flag keeps a second opening
// of the page from stacking another provider. Each theme colour gets a class by its index: entry 0
// yields "button.q-swatch-0", the same name the constructor builds for the first swatch.
void installConfigCss() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string css =
      "button.q-swatch { min-width: 38px; min-height: 38px; padding: 0; border: none; border-radius: 999px;"
      " background-image: none; box-shadow: none; }\n"
      "button.q-swatch:hover { opacity: 0.85; }\n"
      "button.q-swatch.q-swatch-selected { box-shadow: inset 0 0 0 3px #000000; }\n"
      "button.q-swatch image { color: #FFFFFF; }\n";
  const auto& colors = themeColors();
  for (size_t i = 0; i < colors.size(); ++i)
    css +=
        "button.q-swatch-" + std::to_string(i) + " { background-color: " + colors[i].second.hex() + "; }\n";
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // One step above the application priority, so that these rules win over a provider added at that
  // priority when both set the same property.
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

std::string errorText(const std::exception& e) { return e.what(); }

}  // namespace

ConfigScreen::ConfigScreen(AppConfig& cfg, QuoltApi& a, bool first) : config(cfg), api(a), firstRun(first) {
  installConfigCss();
  set_name("config");
  std::function<void()> back;
  // On first run the handler stays empty, in line with canPop(), which refuses to leave the page
  // then.
  if (!firstRun)
    back = [this] {
      if (stack()) stack()->maybePop();
    };
  auto* bar = Gtk::make_managed<TitleBar>(firstRun ? "Configuracao" : "Configuracoes", back);
  bar->titleLabel().set_name("config.title");
  pack_start(*bar, Gtk::PACK_SHRINK);

  auto* column = addScrollingColumn(*this, 14, 20, 12, 20);

  auto* logo = makeAssetImage("quolt_logo.png", 54, "audio-headset-symbolic", 48);
  logo->set_name("config.logo");
  column->pack_start(*logo, Gtk::PACK_SHRINK);
  auto* brand = makeText("QUOLT CALLCENTER", {"q-heading", "q-primary-text"});
  brand->set_xalign(0.5);
  column->pack_start(*brand, Gtk::PACK_SHRINK);

  // An absent and an empty stored address are treated alike: the field starts with the bare
  // scheme.
  std::string startUrl = config.baseUrl && !config.baseUrl->empty() ? *config.baseUrl : "https://";
  url = Gtk::make_managed<TextField>(TextFieldSpec{.label = "URL do sistema",
                                                   .hint = QUOLT_CONFIG_URL_HINT,
                                                   .leadingIcon = "network-server-symbolic",
                                                   .name = "config.url",
                                                   .text = startUrl});
  column->pack_start(*url, Gtk::PACK_SHRINK);
  key = Gtk::make_managed<TextField>(TextFieldSpec{.label = "Chave de API (X-API-Key)",
                                                   .hint = "chave fornecida pela QUOLT",
                                                   .leadingIcon = "dialog-password-symbolic",
                                                   .hidden = true,
                                                   .name = "config.key",
                                                   .text = config.apiKey.value_or("")});
  column->pack_start(*key, Gtk::PACK_SHRINK);

  column->pack_start(*makeText("Cor do tema", {"q-heading"}), Gtk::PACK_SHRINK);
  auto* flow = Gtk::make_managed<Gtk::FlowBox>();
  flow->set_name("config.colors");
  // The flow box must not keep a selection of its own; the mark on the chosen colour comes from
  // redrawSwatches() alone.
  flow->set_selection_mode(Gtk::SELECTION_NONE);
  flow->set_homogeneous(true);
  flow->set_max_children_per_line(7);
  flow->set_column_spacing(10);
  flow->set_row_spacing(10);
  flow->set_halign(Gtk::ALIGN_START);
  const auto& colors = themeColors();
  for (size_t i = 0; i < colors.size(); ++i) {
    const auto& [name, color] = colors[i];
    auto* swatch = Gtk::make_managed<Gtk::Button>();
    swatch->set_name("config.color." + std::to_string(i));
    swatch->get_style_context()->add_class("q-swatch");
    swatch->get_style_context()->add_class("q-swatch-" + std::to_string(i));
    swatch->set_size_request(38, 38);
    swatch->set_tooltip_text(name);
    setAccessibleName(*swatch, name);
    auto* check = Gtk::make_managed<Gtk::Image>();
    check->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
    check->set_pixel_size(20);
    // Keeps show_all_children() below from revealing the check mark on every swatch;
    // redrawSwatches() shows the right one.
    check->set_no_show_all(true);
    swatch->add(*check);
    // The handler keeps its own copies of the name and colour, so a later click does not depend on
    // this loop's bindings.
    swatch->signal_clicked().connect([this, n = name, c = color] { spawn(pickColor(n, c)); });
    flow->add(*swatch);
    // One tab stop per swatch: the button, not its flow-box cell.
    if (auto* cell = swatch->get_parent()) cell->set_can_focus(false);
    // Both vectors grow together, in the order of themeColors(): index i means the same colour in
    // all three, which redrawSwatches() relies on.
    swatches.push_back(swatch);
    checks.push_back(check);
  }
  column->pack_start(*flow, Gtk::PACK_SHRINK);

  column->pack_start(*makeDivider(), Gtk::PACK_SHRINK);
  auto* versionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  auto* version = makeText(kVersionLine, {"q-caption"});
  version->set_name("config.version");
  version->set_xalign(0);
  version->set_hexpand(true);
  version->set_line_wrap(true);
  versionRow->pack_start(*version, Gtk::PACK_EXPAND_WIDGET);
  update = Gtk::make_managed<ActionButton>("Atualizar", ButtonStyle::Outlined,
                                           "software-update-available-symbolic", "config.update");
  update->set_valign(Gtk::ALIGN_CENTER);
  // No busy test here, unlike the save button: checkUpdate() makes it itself.
  update->signal_clicked().connect([this] { spawn(checkUpdate()); });
  versionRow->pack_end(*update, Gtk::PACK_SHRINK);
  column->pack_start(*versionRow, Gtk::PACK_SHRINK);

  errorLabel = makeText("", {"q-error-text"});
  errorLabel->set_name("config.error");
  errorLabel->set_line_wrap(true);
  errorLabel->set_xalign(0);
  errorLabel->set_no_show_all(true);
  column->pack_start(*errorLabel, Gtk::PACK_SHRINK);

  save = Gtk::make_managed<ActionButton>(firstRun ? "Validar e continuar" : "Salvar", ButtonStyle::Filled, "",
                                         "config.save");
  save->set_size_request(-1, 44);
  save->signal_clicked().connect([this] {
    // validateAndSave() sets busy but does not test it, so the test belongs here; without it a
    // second click would start an overlapping save.
    if (!busy) spawn(validateAndSave());
  });
  column->pack_start(*save, Gtk::PACK_SHRINK);

  show_all_children();
  // Has to come last: it dereferences the buttons, the error label and the swatches, and it sets
  // the visibility of the widgets that show_all_children() skips.
  redraw();
}

void ConfigScreen::onShown() { url->focus(); }

void ConfigScreen::redraw() {
  save->setBusy(busy);
  update->setEnabled(!busy);
  errorLabel->set_text(error.value_or(""));
  errorLabel->set_visible(error.has_value());
  redrawSwatches();
}

void ConfigScreen::redrawSwatches() {
  // The mark follows the theme value in effect, compared by colour and not by name, so it stays
  // right whichever swatch was pressed last.
  Color current = appThemeColor().value();
  const auto& colors = themeColors();
  for (size_t i = 0; i < swatches.size(); ++i) {
    bool selected = colors[i].second == current;
    auto style = swatches[i]->get_style_context();
    if (selected)
      style->add_class("q-swatch-selected");
    else
      style->remove_class("q-swatch-selected");
    checks[i]->set_visible(selected);
  }
}

Task<void> ConfigScreen::validateAndSave() {
  busy = true;
  error.reset();
  redraw();
  // The outcome is collected in a local and reaches error only at the end, so the label stays
  // empty while the checks run.
  std::optional<std::string> failure;
  try {
    // Saved first: the values stay even when the checks below fail, or the
    // page is left while they run.
    co_await runToEnd(config.save(url->text(), key->text()));
    // Reachability is tested before the key, so that a wrong address is reported as such and not
    // as a bad key.
    if (!co_await api.ping())
      failure = "Nao consegui alcancar o sistema nessa URL.";
    else if (!co_await api.validateApiKey())
      failure = "Chave de API invalida para este sistema.";
    else {
      // On first run there is no page below to return to, so login takes this page's place. Later
      // the page was pushed by the login screen, whose openConfig() goes on after the pop.
      if (firstRun)
        stack()->replace(std::make_unique<LoginScreen>(config, api));
      else
        stack()->pop();
      // Leaves at once, without resetting busy or redrawing: the page is off the stack now and its
      // members must not be touched.
      co_return;
    }
  } catch (const ApiException& e) {
    // The API's own message is shown as it is; other errors get a prefix in the handler below.
    failure = e.message;
  } catch (const std::exception& e) {
    failure = "Falha ao validar: " + errorText(e);
  }
  error = failure;
  busy = false;
  redraw();
}

Task<void> ConfigScreen::pickColor(std::string name, Color color) {
  appThemeColor().set(color);  // every page re-themes now, before the store write
  // Moves the mark at once instead of after the store write.
  redrawSwatches();
  try {
    co_await runToEnd(config.saveThemeColor(name));
  } catch (const std::exception& e) {
    // A failed write does not undo the choice: the new colour stays applied and only the notice
    // tells that it was not stored.
    showNotice(*this, "Falha ao salvar: " + errorText(e));
  }
  // Another swatch may have been pressed during the write, so the marks are set again from the
  // current theme colour.
  redrawSwatches();
}

Task<void> ConfigScreen::checkUpdate() {
  // Repeats what the disabled button expresses, for calls that do not come through a click.
  if (busy) co_return;
  co_await UpdateFlow::check(*this);
}

}  // namespace quolt
