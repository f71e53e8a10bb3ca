// What shows progress or pictures: LinearProgress, ProgressRing, spinners, badges, images.
#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <cmath>

#include "ui/assets.h"
#include "ui/controls.h"

namespace quolt {

namespace {

// Read as a label with no children: its name is the clock's current value,
// given when asked for.
const gchar* clockName(AtkObject* accessible) {
  // An accessible can outlive its widget, in which case this is null and no name is given.
  GtkWidget* w = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  auto* clock = w ? dynamic_cast<ClockLabel*>(Glib::wrap(w)) : nullptr;
  if (!clock) return nullptr;
  // Kept on the accessible, so that the text outlives this call.
  g_object_set_data_full(G_OBJECT(accessible), "quolt-clock-name", g_strdup(clock->spokenNow().c_str()),
                         g_free);
  // The next call replaces and frees this string, so a caller that keeps it must copy it.
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(accessible), "quolt-clock-name"));
}

void clockInitialize(AtkObject* accessible, gpointer data) {
  // Chains up by hand, as overriding the slot hides the parent's initialize. The role is set
  // afterwards so that it replaces the one the parent chose.
  ATK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_CONTAINER_ACCESSIBLE))->initialize(accessible, data);
  accessible->role = ATK_ROLE_LABEL;
}

GType clockAccessibleType() {
  // A GType name can be registered only once per process, hence the static. The sizes are queried
  // from the parent because this type adds no fields of its own.
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(GTK_TYPE_CONTAINER_ACCESSIBLE, &parent);
    return g_type_register_static_simple(
        GTK_TYPE_CONTAINER_ACCESSIBLE, "QuoltClockLabelAccessible", parent.class_size,
        [](gpointer klass, gpointer) {
          auto* atk = ATK_OBJECT_CLASS(klass);
          atk->get_name = clockName;
          atk->initialize = clockInitialize;
          atk->get_n_children = [](AtkObject*) { return 0; };
          atk->ref_child = [](AtkObject*, gint) -> AtkObject* { return nullptr; };
        },
        parent.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}

// What a tick leaves alone: the text with every digit alike.
std::string clockShape(std::string s) {
  for (char& c : s)
    if (g_ascii_isdigit(c)) c = '0';
  return s;
}

}  // namespace

ClockLabelClassInit::ClockLabelClassInit()
    : Glib::ExtraClassInit([](void* klass, void*) {
        // The accessible type belongs to the widget class, not to an instance, so it has to be set
        // while the class is initialised.
        gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), clockAccessibleType());
      }) {}

// The name gives the clock its own GType, which keeps class-level settings away from ordinary
// boxes.
ClockLabel::ClockLabel() : Glib::ObjectBase("QuoltClockLabel") {
  pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
  label_.get_style_context()->add_class("q-clock");  // tabular figures: a tick keeps the width
  label_.show();
  // A label that changes its text has the whole window laid out again: once
  // a second, that was half the instructions of an idle console. The clock's
  // box stops the request and lays out the clock alone (a resize container:
  // deprecated in GTK 3, still honoured); setTime asks for the window's
  // layout only when the text changes its width.
  g_object_set(gobj(), "resize-mode", GTK_RESIZE_QUEUE, nullptr);
}

std::string ClockLabel::spokenNow() const {
  return spoken_.empty() ? std::string(label_.get_text()) : spoken_;
}

// Two separate decisions are made here: whether the window needs a new layout, judged by the
// visible text, and whether assistive tools are told, judged by the spoken one.
void ClockLabel::setTime(const std::string& text, const std::string& spoken) {
  const std::string was = label_.get_text().raw();
  if (was != text) {
    label_.set_text(text);
    if (clockShape(was) != clockShape(text))
      if (Gtk::Widget* parent = get_parent()) parent->queue_resize();
  }
  spoken_ = spoken;
  std::string now = spokenNow();
  if (now == told_) return;
  // Only the digits moved: a tick, told once a minute. Anything else (a pause
  // became a call) is told at once.
  const gint64 at = g_get_monotonic_time();
  // The comparison is with the last text told, not the last one shown. After "00:05" is told,
  // "00:06" a second later stays silent, and the first tick at least 60 seconds on is told. A zero
  // toldAt_ lets the first text through.
  if (toldAt_ != 0 && at - toldAt_ < 60 * G_USEC_PER_SEC && clockShape(now) == clockShape(told_)) return;
  toldAt_ = at;
  told_ = std::move(now);
  // Listeners then ask for the name again, which clockName builds from spokenNow().
  g_object_notify(G_OBJECT(gtk_widget_get_accessible(GTK_WIDGET(gobj()))), "accessible-name");
}

LinearProgress::LinearProgress() { set_pulse_step(0.08); }

// The timer's callback holds this, so it must not outlive the bar.
LinearProgress::~LinearProgress() { pulse_.disconnect(); }

void LinearProgress::setFraction(double fraction) {
  // A running pulse would move the bar away from the fraction about to be set.
  pulse_.disconnect();
  set_fraction(std::clamp(fraction, 0.0, 1.0));
}

void LinearProgress::setIndeterminate() {
  // Repeated calls keep the running timer instead of adding a second one.
  if (pulse_.connected()) return;
  // A step of 0.08 every 80 ms moves the pulse by about one bar length a second.
  pulse_ = Glib::signal_timeout().connect(
      [this] {
        pulse();
        return true;
      },
      80);
}

Gtk::Spinner* makeSpinner(int size) {
  auto* s = Gtk::make_managed<Gtk::Spinner>();
  s->set_size_request(size, size);
  s->start();
  s->show();
  return s;
}

Gtk::Widget* makeBadge(const std::string& icon, const std::string& variant, int size) {
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->get_style_context()->add_class("q-badge");
  if (!variant.empty()) box->get_style_context()->add_class("q-badge-" + variant);
  box->set_size_request(size, size);
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  // Half the badge, but at least 12 pixels: a badge of 40 gets an icon of 20, and one of 20 gets
  // 12 instead of 10.
  image->set_pixel_size(std::max(12, size / 2));
  setDecorative(*image);
  setDecorative(*box);
  image->set_hexpand(true);
  image->set_vexpand(true);
  box->pack_start(*image, Gtk::PACK_EXPAND_WIDGET);
  box->set_halign(Gtk::ALIGN_CENTER);
  box->set_valign(Gtk::ALIGN_CENTER);
  box->show_all();
  return box;
}

Gtk::Image* makeAssetImage(const std::string& name, int height, const std::string& fallbackIcon,
                           int fallbackSize) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  try {
    // A width of -1 lets the height alone set the scale. A file that is absent or cannot be
    // decoded throws, and the fallback icon is used.
    image->set(trimSides(Gdk::Pixbuf::create_from_file(assetPath(name), -1, height, true)));
  } catch (const Glib::Error&) {
    image->set_from_icon_name(fallbackIcon, Gtk::ICON_SIZE_DIALOG);
    image->set_pixel_size(fallbackSize);
    image->get_style_context()->add_class("q-primary-icon");
  }
  image->show();
  return image;
}

// Cuts fully transparent columns from both sides and leaves the height alone. With 100 columns and
// visible pixels in 10 to 89, the result is 80 wide. A picture with nothing to cut, or with
// nothing visible at all, comes back as it is.
Glib::RefPtr<Gdk::Pixbuf> trimSides(const Glib::RefPtr<Gdk::Pixbuf>& picture) {
  if (!picture || !picture->get_has_alpha() || picture->get_n_channels() != 4) return picture;
  const int width = picture->get_width(), height = picture->get_height(), stride = picture->get_rowstride();
  const guint8* pixels = picture->get_pixels();
  // Reads the fourth byte of each pixel, the alpha, which is why four channels are required above.
  // Rows are stepped by stride because they may be padded.
  auto opaque = [&](int x) {
    for (int y = 0; y < height; ++y)
      if (pixels[y * stride + x * 4 + 3] != 0) return true;
    return false;
  };
  int left = 0, right = width - 1;
  while (left < width && !opaque(left)) ++left;
  while (right > left && !opaque(right)) --right;
  if (left >= width || (left == 0 && right == width - 1)) return picture;
  // Shares the pixels with the original instead of copying them, so a change to one shows in the
  // other.
  return Gdk::Pixbuf::create_subpixbuf(picture, left, 0, right - left + 1, height);
}

StillImage::StillImage(Glib::RefPtr<Gdk::Pixbuf> pixbuf) : pixbuf_(std::move(pixbuf)) {
  // Needs a non-null picture. The member is used here because the parameter has been moved from.
  set_size_request(pixbuf_->get_width(), pixbuf_->get_height());
  get_accessible()->set_role(Atk::ROLE_IMAGE);
}

bool StillImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, (get_allocated_width() - pixbuf_->get_width()) / 2,
                                (get_allocated_height() - pixbuf_->get_height()) / 2);
  cr->paint();
  return true;
}

ProgressRing::ProgressRing(int size) {
  set_size_request(size, size);
  start_ = g_get_monotonic_time();
  // Only asks for a redraw on each frame; the angle comes from the clock in on_draw, so missed
  // frames do not slow the ring.
  tick_ = gtk_widget_add_tick_callback(
      GTK_WIDGET(gobj()),
      [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
}

ProgressRing::~ProgressRing() {
  if (tick_ && gobj()) gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tick_);
}

bool ProgressRing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  // The 2 pixels leave room for the outer half of the stroke: at size 40, r is 18 and the line is
  // 4 wide.
  const double r = std::min(w, h) / 2.0 - 2.0;
  if (r <= 0) return true;
  auto color = get_style_context()->get_color(get_state_flags());
  const double t = (g_get_monotonic_time() - start_) / 1e6;
  const double head = t * 2 * G_PI * 0.9;
  // The sine swings the arc between 0.35 and 0.95 of pi, about 63 to 171 degrees, while its start
  // makes 0.9 turns a second.
  const double sweep = G_PI * (0.35 + 0.3 * (1 + std::sin(t * 2.4)));
  cr->set_line_width(std::max(2.0, r / 4.5));
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
  cr->arc(w / 2, h / 2, r, head, head + sweep);
  cr->stroke();
  return true;
}

}  // namespace quolt
