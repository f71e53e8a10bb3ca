// Ending GIO work: when an owner goes, when a frame goes, when time runs out.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

namespace quolt {

// Cancels `child` when `parent` is cancelled, for as long as it lives.
class CancelLink {
 public:
  CancelLink(GCancellable* parent, GCancellable* child);
  CancelLink(const CancelLink&) = delete;
  ~CancelLink();

 private:
  GCancellable* parent_;
  gulong id_;
};

// Cancels when the awaiting frame is destroyed where it waits (its page went
// away): nobody wants the answer, and left running the work would hold a
// connection, and the server's work, for nothing.
class CancelOnExit {
 public:
  explicit CancelOnExit(GCancellable* c) : c_(c) {}
  CancelOnExit(const CancelOnExit&) = delete;
  ~CancelOnExit() { g_cancellable_cancel(c_); }

 private:
  GCancellable* c_;
};

// Cancels `target` when `limit` passes; restart() starts the count again
// (an idle limit). No limit: never.
class Deadline {
 public:
  Deadline(std::optional<std::chrono::milliseconds> limit, GCancellable* target);
  Deadline(const Deadline&) = delete;
  ~Deadline();
  void restart();
  void stop();
  bool fired() const { return fired_; }
  std::chrono::milliseconds limit() const { return limit_.value_or(std::chrono::milliseconds(0)); }

 private:
  static gboolean fire(gpointer self);
  GCancellable* target_;
  GSource* source_ = nullptr;
  bool fired_ = false;
  std::optional<std::chrono::milliseconds> limit_;
};

// "2 s", "1500 ms".
std::string describeLimit(std::chrono::milliseconds limit);

}  // namespace quolt
