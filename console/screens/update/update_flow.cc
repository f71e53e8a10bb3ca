/*
 * Runs one update from the check to the installation, with a dialog or notice at each step.
 * UpdateFlow::check() holds a process-wide flag for its whole run, asks the updater for the latest
 * build and leaves with a notice when there is nothing to install or it cannot be installed. If
 * the user accepts the offer, linuxUpdate() downloads behind a progress dialog. The cancellable
 * ties the two together: the dialog's button triggers it, and the updater ends with
 * UpdateCancelled.
 */
#include "screens/update/update_flow.h"

#include <cmath>
#include <memory>

#include "core/gref.h"
#include "core/window_util.h"
#include "ui/dialogs.h"
#include "ui/page.h"
#include "ui/page_stack.h"

namespace quolt {

namespace {

constexpr const char* kUpToDate = "Voce ja esta na versao mais recente (build 57).";

// One flow at a time: a second press while one runs does nothing.
bool& running() {
  static bool on = false;
  return on;
}

// Ties the flag to a scope, so that it is cleared on each way out of the coroutine, an exception
// included. A copy would clear it early, when the first of the two died; hence no copying.
class Running {
 public:
  Running() { running() = true; }
  Running(const Running&) = delete;
  ~Running() { running() = false; }
};

// Changes only how the process ends and leaves the other options at their defaults. std::exit is
// the fallback when no window manager is available.
Updater::Options consoleOptions() {
  Updater::Options o;
  o.exit = [](int status) {
    // Through the window, so the launcher returns the status once the loop unwinds.
    if (auto wm = platformServices().windowManager)
      wm->quit(status);
    else
      std::exit(status);
  };
  return o;
}

Gtk::Label* label(const std::string& text, const std::string& name, const char* cssClass = nullptr) {
  auto* l = dialogText(text);
  l->set_name(name);
  if (cssClass) l->get_style_context()->add_class(cssClass);
  return l;
}

// The buttons answer false for "Agora não" and true for "Atualizar"; the optional leaves room for
// no answer, which check() treats as a refusal.
Deferred<std::optional<bool>> offer(PageStack& stack, const UpdateInfo& info) {
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  auto* version = label("Vers\u00E3o " + info.version + " \u00B7 build " + std::to_string(info.build),
                        "update.offer.version", "q-heading");
  body->pack_start(*version, Gtk::PACK_SHRINK);
  // Absent, empty and blank notes are the same case: neither the heading nor the box is added.
  std::string notes = trim(info.notes.value_or(""));
  if (!notes.empty()) {
    body->pack_start(*label("Novidades:", "update.offer.notesHeading", "q-heading"), Gtk::PACK_SHRINK);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("update.offer.notesBox");
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The box grows with its text up to 220 pixels and scrolls beyond that, so long notes cannot
    // push the buttons off the screen.
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(220);
    scroller->get_style_context()->add_class("q-card");
    auto* text = label(notes, "update.offer.notes");
    text->set_selectable(true);
    text->set_max_width_chars(60);
    scroller->add(*text);
    // body->show() below does not reach into children, so the scroller needs its own call.
    scroller->show();
    body->pack_start(*scroller, Gtk::PACK_SHRINK);
  }
  body->pack_start(*label("Baixar e instalar agora? O app vai fechar durante a instala\u00E7\u00E3o.",
                          "update.offer.question", "q-dim"),
                   Gtk::PACK_SHRINK);
  body->show();
  std::vector<DialogButton> buttons = {{"Agora n\u00E3o", false, ButtonStyle::Text, "update.offer.no"},
                                       {"Atualizar", true, ButtonStyle::Filled, "update.offer.yes"}};
  return showDialog<bool>(stack, DialogSpec{.title = "Atualiza\u00E7\u00E3o dispon\u00EDvel",
                                            .body = body,
                                            .buttons = std::move(buttons),
                                            .width = 420,
                                            .name = "update.offer"});
}

// The progress dialog's moving parts. "Cancelar" closes it and cancels
// `cancel`; Esc and a click outside do nothing.
struct Progress {
  Dialog dialog;
  WeakWidget bar, figure, text;

  static std::unique_ptr<Progress> open(PageStack& stack, GCancellable* cancel) {
    // On the heap because the pulse timer keeps a raw pointer to the object, which must not move.
    auto p = std::make_unique<Progress>();
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    body->pack_start(*makeBadge("software-update-available-symbolic"), Gtk::PACK_SHRINK);
    auto* title = label("Atualizando QUOLT CALLCENTER", "update.progress.title", "q-dialog-title");
    title->set_xalign(0.5);
    body->pack_start(*title, Gtk::PACK_SHRINK);
    auto* text = label("Baixando a nova versao...", "update.progress.label");
    text->set_xalign(0.5);
    body->pack_start(*text, Gtk::PACK_SHRINK);
    auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
    bar->set_name("update.progress.bar");
    bar->set_pulse_step(0.1);
    body->pack_start(*bar, Gtk::PACK_SHRINK);
    auto* figure = label("...", "update.progress.figure", "q-caption");
    figure->set_xalign(0.5);
    body->pack_start(*figure, Gtk::PACK_SHRINK);
    body->show_all();
    // Held weakly: the dialog can close, and its widgets go, while the download still reports. The
    // casts in setText() and report() then yield null and the call does nothing.
    p->bar = WeakWidget(bar);
    // Indeterminate until a fraction is known.
    Progress* self = p.get();
    p->pulse_ = Glib::signal_timeout().connect(
        [self] {
          if (auto* b = dynamic_cast<Gtk::ProgressBar*>(self->bar.get())) b->pulse();
          return true;
        },
        100);
    p->figure = WeakWidget(figure);
    p->text = WeakWidget(text);
    std::vector<DialogButton> buttons = {{"Cancelar", true, ButtonStyle::Text, "update.progress.cancel"}};
    p->dialog = Dialog::open(stack, DialogSpec{.body = body,
                                               .buttons = std::move(buttons),
                                               .dismissible = false,
                                               .name = "update.progress"});
    // The close handler holds its own reference, so the cancellable stays valid for it however
    // long the dialog keeps the handler.
    std::shared_ptr<GCancellable> held(G_CANCELLABLE(g_object_ref(cancel)), g_object_unref);
    p->dialog.onClosed([held](const std::any& v) {
      // The pointer form of any_cast gives null instead of throwing when the dialog closes without
      // a bool. Only a close that carries one, as from the button, cancels the download.
      if (std::any_cast<bool>(&v)) g_cancellable_cancel(held.get());
    });
    return p;
  }
  Progress() = default;
  Progress(const Progress&) = delete;
  // The timer would otherwise go on calling into a destroyed object.
  ~Progress() { pulse_.disconnect(); }

  void setText(const std::string& s) {
    if (auto* l = dynamic_cast<Gtk::Label*>(text.get())) l->set_text(s);
  }
  void report(double fraction) {
    // Zero or less means that no share is known yet, so the bar keeps pulsing.
    if (fraction <= 0) return;
    // The timer has to stop before the fraction is set, or its next pulse would put the bar back
    // into activity mode. Later reports repeat the call without effect.
    pulse_.disconnect();
    if (auto* b = dynamic_cast<Gtk::ProgressBar*>(bar.get())) b->set_fraction(fraction);
    // Rounded to the nearest whole number: 0.426 becomes 42.6 and shows as "43%".
    if (auto* f = dynamic_cast<Gtk::Label*>(figure.get()))
      f->set_text(std::to_string(std::lround(fraction * 100)) + "%");
  }

 private:
  sigc::connection pulse_;
};

// Takes its own copy of the update info, which therefore lasts through the download. linuxUrl has
// to be set.
Task<void> linuxUpdate(Page& page, Updater& updater, UpdateInfo info) {
  GRef<GCancellable> cancel(g_cancellable_new());
  auto progress = Progress::open(*page.stack(), cancel.get());
  progress->setText("Baixando e aplicando...");
  try {
    // A raw pointer is enough for the callback: progress lives in this coroutine's frame until the
    // awaited download has ended.
    Progress* p = progress.get();
    co_await updater.downloadAndInstallLinux(
        *info.linuxUrl, [p](double f) { p->report(f); }, info.sha256, cancel.get());
  } catch (const UpdateCancelled&) {
    // The progress dialog goes first, so that the notice is not shown beneath it.
    progress->dialog.close();
    showNotice(page, "Atualizacao cancelada. Nada foi alterado.");
  } catch (const std::exception& e) {
    progress->dialog.close();
    showNotice(page, std::string("Falha ao atualizar: ") + e.what());
  }
}

}  // namespace

// Returns the stored function by reference, so a caller can swap in other options; an empty one
// makes check() fall back to consoleOptions().
std::function<Updater::Options()>& UpdateFlow::options() {
  static std::function<Updater::Options()> make = consoleOptions;
  return make;
}

Task<void> UpdateFlow::check(Page& page) {
  // Has to precede the flag object below. Were that built first, the test would always find a flow
  // running, and leaving would clear the flag of the real one.
  if (running() || !page.stack()) co_return;
  Running flag;
  Updater updater(options() ? options()() : consoleOptions());
  std::optional<UpdateInfo> info;
  try {
    info = co_await updater.check();
  } catch (const std::exception& e) {
    showNotice(page, std::string("Falha ao verificar: ") + e.what());
    co_return;
  }
  // No result is a case of its own, apart from an exception and from a build that is not newer.
  if (!info) {
    showNotice(page, "Nao consegui verificar atualizacoes.");
    co_return;
  }
  if (!info->isNewer()) {
    showNotice(page, kUpToDate);
    co_return;
  }
  // An offer that can only fail is no offer: say what to do instead.
  if (auto why = updater.installBlocker()) {
    showNotice(page, "Versao " + info->version + " (build " + std::to_string(info->build) + ") disponivel, mas " +
                         *why + ".");
    co_return;
  }
  // Only an explicit true goes on; both a refusal and an empty answer compare unequal.
  if (co_await offer(*page.stack(), *info) != std::optional<bool>(true)) co_return;
  // Awaited and not spawned, because the updater and the running flag live in this frame and must
  // last until the installation ends.
  co_await linuxUpdate(page, updater, *info);
}

}  // namespace quolt
