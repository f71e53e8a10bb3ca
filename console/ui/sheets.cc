#include "ui/sheets.h"

#include <algorithm>

namespace quolt {

struct Sheet::Geometry {
  bool draggable = false;
  double minFraction = 0.3, maxFraction = 0.9, fraction = 0.5;
  double drag = 0;  // the handle's offset during a drag, down positive
  double dragStart = 0;
  int height = 0, areaHeight = 0;
  Glib::RefPtr<Gtk::GestureDrag> gesture;
};

namespace {

// GTK 3 measures a scroller's content without a width, so a wrapped text
// counts as one line and a sheet that fits its content is too short for it:
// this one asks the content for its height at the width it is offered.
class FittingScroller : public Gtk::ScrolledWindow {
 protected:
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
    Gtk::ScrolledWindow::get_preferred_height_for_width_vfunc(width, minimum, natural);
    if (const Gtk::Widget* content = get_child(); content && content->get_visible()) {
      int contentMin = 0, contentNat = 0;
      content->get_preferred_height_for_width(width, contentMin, contentNat);
      natural = std::max(natural, contentNat);
    }
  }
};

// The first words shown in `w` (a sheet's heading), depth first.
std::string firstText(Gtk::Widget& w) {
  if (auto* l = dynamic_cast<Gtk::Label*>(&w)) return l->get_text();
  if (auto* c = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : c->get_children())
      if (std::string t = child->get_visible() ? firstText(*child) : ""; !t.empty()) return t;
  return "";
}

Gdk::Rectangle placeSheet(Gtk::Widget& card, Sheet::Geometry& g, const Gdk::Rectangle& area) {
  int width = area.get_width(), areaH = area.get_height();
  int minH = 0, natH = 0;
  card.get_preferred_height_for_width(width, minH, natH);
  double maxH = g.maxFraction * areaH;
  double h = g.draggable ? g.fraction * areaH - g.drag : std::min<double>(natH, maxH) - std::max(g.drag, 0.0);
  int height = static_cast<int>(std::max<double>(std::min(h, maxH), std::max(minH, 1)));
  g.height = height;
  g.areaHeight = areaH;
  return Gdk::Rectangle(0, areaH - height, width, height);
}

// The end of a drag of the handle by `dy` pixels (down positive).
void finishDrag(PageStack& stack, const std::shared_ptr<ModalLayer>& layer, Sheet::Geometry& g, double dy) {
  double areaH = g.areaHeight > 0 ? g.areaHeight : stack.get_allocated_height();
  g.drag = 0;
  double before = g.draggable ? g.fraction * areaH : g.height;
  double after = before - dy;
  // Dragged well below its lowest stop (a draggable sheet) or down by a good
  // part of its height (a sheet that fits its content): it closes.
  bool closes = g.draggable ? after < g.minFraction * areaH - 48 : dy > std::max(48.0, 0.3 * before);
  if (closes && layer->dismissible) {
    stack.closeModal(layer);
    return;
  }
  if (g.draggable && areaH > 0) g.fraction = std::clamp(after / areaH, g.minFraction, g.maxFraction);
  stack.relayoutModals();
}

}  // namespace

Sheet Sheet::open(PageStack& stack, SheetSpec spec) {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  card->get_style_context()->add_class("q-sheet");
  card->set_name(spec.name.empty() ? "sheet" : spec.name);

  auto* handle = Gtk::make_managed<Gtk::EventBox>();
  handle->set_visible_window(false);
  handle->set_name("sheet.handle");
  handle->get_style_context()->add_class("q-sheet-handle");
  auto* pill = Gtk::make_managed<Gtk::Box>();
  pill->get_style_context()->add_class("q-sheet-pill");
  pill->set_halign(Gtk::ALIGN_CENTER);
  pill->set_valign(Gtk::ALIGN_CENTER);
  handle->add(*pill);
  card->pack_start(*handle, Gtk::PACK_SHRINK);
  handle->show_all();

  auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  if (spec.draggable) {
    card->pack_start(*slot, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* scroller = Gtk::make_managed<FittingScroller>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->add(*slot);
    card->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    scroller->show();
  }
  slot->show();
  if (spec.body) {
    slot->pack_start(*spec.body, Gtk::PACK_EXPAND_WIDGET);
    spec.body->show();
  }

  auto g = std::make_shared<Geometry>();
  g->draggable = spec.draggable;
  g->minFraction = std::clamp(spec.minFraction, 0.05, 1.0);
  g->maxFraction = std::clamp(spec.maxFraction, g->minFraction, 1.0);
  g->fraction = std::clamp(spec.initialFraction, g->minFraction, g->maxFraction);

  Sheet sheet;
  sheet.s_ = std::make_shared<State>();
  sheet.s_->stack = &stack;
  sheet.s_->bodySlot = slot;
  sheet.s_->body = spec.body;
  sheet.g_ = g;
  // A sheet's rows often act at once (send a template, start a pause): it
  // opens holding the focus itself, and Tab goes to its first row.
  if (auto acc = card->get_accessible()) {
    acc->set_role(Atk::ROLE_DIALOG);
    acc->set_name(spec.title.empty() && spec.body ? firstText(*spec.body) : spec.title);
  }
  sheet.s_->layer = stack.openModal(
      *card, spec.dismissible, [card, g](const Gdk::Rectangle& area) { return placeSheet(*card, *g, area); },
      card);

  // Offsets in screen coordinates: the handle moves with the sheet.
  g->gesture = Gtk::GestureDrag::create(*handle);
  g->gesture->set_button(GDK_BUTTON_PRIMARY);
  std::weak_ptr<ModalLayer> weak = sheet.s_->layer;
  std::weak_ptr<Geometry> weakG = g;
  auto rootY = [](Gtk::GestureDrag& gesture) {
    GtkGesture* gg = GTK_GESTURE(gesture.gobj());
    const GdkEvent* e = gtk_gesture_get_last_event(gg, gtk_gesture_get_last_updated_sequence(gg));
    double x = 0, y = 0;
    if (e) gdk_event_get_root_coords(e, &x, &y);
    return y;
  };
  g->gesture->signal_drag_begin().connect([weakG, rootY](double, double) {
    if (auto geo = weakG.lock()) geo->dragStart = rootY(*geo->gesture.get());
  });
  g->gesture->signal_drag_update().connect([weak, weakG, &stack, rootY](double, double) {
    auto layer = weak.lock();
    auto geo = weakG.lock();
    if (!layer || !geo || !layer->open) return;
    geo->drag = rootY(*geo->gesture.get()) - geo->dragStart;
    stack.relayoutModals();
  });
  g->gesture->signal_drag_end().connect([weak, weakG, &stack, rootY](double, double) {
    auto layer = weak.lock();
    auto geo = weakG.lock();
    if (!layer || !geo || !layer->open) return;
    finishDrag(stack, layer, *geo, rootY(*geo->gesture.get()) - geo->dragStart);
  });
  return sheet;
}

double Sheet::heightFraction() const {
  if (!g_ || g_->areaHeight <= 0) return 0;
  return static_cast<double>(g_->height) / g_->areaHeight;
}

void Sheet::dragBy(double dy) const {
  if (isOpen()) finishDrag(*s_->stack, s_->layer, *g_, dy);
}

}  // namespace quolt
