/*
 * Ties GCancellable objects to each other and to main-loop timers, with each object's destructor
 * undoing its own registration.
 */
#include "core/cancel.h"

#include <algorithm>

namespace quolt {

namespace {

void cancelChild(GCancellable*, gpointer child) { g_cancellable_cancel(G_CANCELLABLE(child)); }

}  // namespace

// A parent already cancelled runs cancelChild at once and yields id 0, so there is nothing to
// disconnect later. No reference to child is taken.
CancelLink::CancelLink(GCancellable* parent, GCancellable* child)
    : parent_(parent), id_(g_cancellable_connect(parent, G_CALLBACK(cancelChild), child, nullptr)) {}

CancelLink::~CancelLink() {
  if (id_) g_cancellable_disconnect(parent_, id_);
}

Deadline::Deadline(std::optional<std::chrono::milliseconds> limit, GCancellable* target)
    : target_(target), limit_(limit) {
  restart();
}

Deadline::~Deadline() { stop(); }

void Deadline::stop() {
  if (!source_) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

void Deadline::restart() {
  stop();
  // A deadline that has fired stays fired; restarting it arms nothing.
  if (!limit_ || fired_) return;
  GSource* src = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, limit_->count())));
  g_source_set_callback(src, &Deadline::fire, this, nullptr);
  g_source_attach(src, g_main_context_get_thread_default());
  source_ = src;
}

gboolean Deadline::fire(gpointer self) {
  auto* d = static_cast<Deadline*>(self);
  d->fired_ = true;
  g_cancellable_cancel(d->target_);
  // The source ends here, but source_ still holds a reference, which stop() drops later.
  return G_SOURCE_REMOVE;
}

std::string describeLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace quolt
