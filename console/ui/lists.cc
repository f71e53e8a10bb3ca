// Lists: ListRow and RowList.
#include <gtk/gtk-a11y.h>

#include "ui/controls.h"

namespace quolt {

namespace {

// An accessible can outlive its widget, in which case GTK returns null here; the callers below
// treat that as a row without actions.
GtkListBoxRow* rowOf(AtkAction* action) {
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  return w && GTK_IS_LIST_BOX_ROW(w) ? GTK_LIST_BOX_ROW(w) : nullptr;
}

// A row that does nothing offers no action, so a screen reader does not announce it as something
// to open.
gint rowActionCount(AtkAction* action) {
  GtkListBoxRow* row = rowOf(action);
  return row && gtk_list_box_row_get_activatable(row) ? 1 : 0;
}

// Accepts index 0 only, on a row that is activatable and sensitive. TRUE means the activation has
// been queued, not that it has run.
gboolean rowDoAction(AtkAction* action, gint i) {
  GtkListBoxRow* row = rowOf(action);
  if (i != 0 || !row || !gtk_list_box_row_get_activatable(row) || !gtk_widget_is_sensitive(GTK_WIDGET(row)))
    return FALSE;
  // After the reader's call has returned: what the row opens may destroy it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<GtkWidget*>(data);
        // The row may have been taken out of its list before the idle ran. If it is still there,
        // activating it reaches the list's row-activated signal, the same route as a click.
        if (gtk_widget_get_parent(w)) gtk_widget_activate(w);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(row), g_object_unref);
  return TRUE;
}

const gchar* rowActionName(AtkAction*, gint i) { return i == 0 ? "activate" : nullptr; }
const gchar* rowActionLocalizedName(AtkAction*, gint i) { return i == 0 ? "Abrir" : nullptr; }

void rowActionInit(gpointer interface, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(interface);
  iface->get_n_actions = rowActionCount;
  iface->do_action = rowDoAction;
  iface->get_name = rowActionName;
  iface->get_localized_name = rowActionLocalizedName;
}

GType rowAccessibleType() {
  // A type name can be registered only once per process, so the static runs the registration on
  // first use and later calls return the same type.
  static const GType type = [] {
    GTypeQuery parent;
    // The subclass adds no fields, so it takes its class and instance sizes from the parent at run
    // time.
    g_type_query(GTK_TYPE_LIST_BOX_ROW_ACCESSIBLE, &parent);
    GType t = g_type_register_static_simple(GTK_TYPE_LIST_BOX_ROW_ACCESSIBLE, "QuoltListRowAccessible",
                                            parent.class_size, nullptr, parent.instance_size, nullptr,
                                            GTypeFlags(0));
    const GInterfaceInfo action{rowActionInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

}  // namespace

// The accessible type belongs to the widget class, not to one row, so it has to be set while the
// class is initialised.
ListRowClassInit::ListRowClassInit()
    : Glib::ExtraClassInit([](void* klass, void*) {
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), rowAccessibleType());
      }) {}

// The name given to Glib::ObjectBase creates a separate GType for this class, so class-level
// changes do not touch plain list box rows. The row starts inert until setOnActivate() gives it an
// action.
ListRow::ListRow(const std::string& title, const std::string& subtitle, const std::string& name)
    : Glib::ObjectBase("QuoltListRow") {
  get_style_context()->add_class("q-list-row");
  if (!name.empty()) set_name(name);
  title_.set_xalign(0);
  title_.set_ellipsize(Pango::ELLIPSIZE_END);
  title_.get_style_context()->add_class("q-list-title");
  subtitle_.set_xalign(0);
  subtitle_.get_style_context()->add_class("q-caption");
  subtitle_.set_no_show_all(true);
  titleRow_.pack_start(title_, Gtk::PACK_SHRINK);
  texts_.pack_start(titleRow_, Gtk::PACK_SHRINK);
  texts_.pack_start(subtitle_, Gtk::PACK_SHRINK);
  texts_.set_valign(Gtk::ALIGN_CENTER);
  texts_.set_hexpand(true);
  box_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  add(box_);
  box_.show();
  texts_.show();
  titleRow_.show();
  title_.show();
  setTitle(title);
  setSubtitle(subtitle);
  set_activatable(false);
  set_selectable(false);
}

void ListRow::setTitle(const std::string& title) {
  title_.set_text(title);
  nameForReaders();
}

// A row is read by its name alone: the title, and the subtitle after it.
void ListRow::nameForReaders() {
  // A subtitle of one space counts as blank here, though setSubtitle() still shows its line.
  // "Almoço" with "Pausa de 1 hora" is read as "Almoço, Pausa de 1 hora".
  std::string title = title_.get_text(), subtitle = subtitle_.get_text();
  setAccessibleName(*this, subtitle.empty() || subtitle == " " ? title : title + ", " + subtitle);
}

void ListRow::setSubtitle(const std::string& subtitle, int maxLines) {
  subtitle_.set_text(subtitle);
  // Reads the text back from the label, so it must follow set_text().
  nameForReaders();
  subtitle_.set_visible(!subtitle.empty());
  subtitle_.set_line_wrap(maxLines > 1);
  // GTK applies the line limit only to a label that both wraps and ellipsizes; with maxLines at 1
  // the text stays on one line and is cut with an ellipsis.
  subtitle_.set_lines(maxLines);
  subtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
}

void ListRow::setLeading(Gtk::Widget& widget) {
  // The old widget is let go before the pointer is overwritten, otherwise both would stay in the
  // row.
  discardLater(leading_);
  leading_ = &widget;
  // An icon or badge before the title: the row's name says it all.
  setDecorative(widget);
  widget.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_start(widget, Gtk::PACK_SHRINK);
  // pack_start() puts the widget after the texts, so it is moved to the front.
  box_.reorder_child(widget, 0);
  widget.show();
}

void ListRow::setTrailing(Gtk::Widget& widget) {
  discardLater(trailing_);
  trailing_ = &widget;
  widget.set_valign(Gtk::ALIGN_CENTER);
  box_.pack_end(widget, Gtk::PACK_SHRINK);
  widget.show();
}

void ListRow::setOnActivate(std::function<void()> action) {
  action_ = std::move(action);
  // An empty function makes the row inert again, for clicks and for screen readers alike, since
  // rowActionCount() checks the same flag.
  set_activatable(static_cast<bool>(action_));
}

void ListRow::runAction() {
  if (action_) {
    auto action = action_;  // the action may replace or destroy the row
    action();
  }
}

RowList::RowList(bool dividers) {
  get_style_context()->add_class("q-list");
  set_selection_mode(Gtk::SELECTION_NONE);
  set_activate_on_single_click(true);
  if (dividers)
    set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
      // GTK runs this again as rows come and go. A row that has become the first loses its
      // divider, and one that already has a divider keeps it, so separators do not pile up.
      if (!before) {
        row->unset_header();
        return;
      }
      if (!row->get_header()) {
        auto* sep = Gtk::make_managed<Gtk::Separator>();
        sep->get_style_context()->add_class("q-divider");
        sep->show();
        row->set_header(*sep);
      }
    });
  // One handler serves the whole list, so rows added later need no wiring; rows of another type
  // are ignored.
  signal_row_activated().connect([](Gtk::ListBoxRow* row) {
    if (auto* r = dynamic_cast<ListRow*>(row)) r->runAction();
  });
}

void RowList::clear() {
  // Rows are discarded later rather than deleted here, as the call may come from the action of one
  // of them.
  for (Gtk::Widget* child : get_children()) discardLater(child);
}

}  // namespace quolt
