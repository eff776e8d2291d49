#pragma once
// Sleeping, periodic ticks and one-shot deadlines; all waits honour abort.

#include <chrono>
#include <optional>

#include "runtime/task.hpp"

namespace quillora::rt {

Task<void> sleep_for(Clock::duration d);
Task<void> sleep_until(Clock::time_point t);

enum class MissedTicks {
  Burst,  // missed ticks complete back to back until caught up
  Delay,  // after a late tick the next one is a full period after it completed
};

// Periodic ticks for one task (not shared between threads). The first tick is due at once.
class Interval {
 public:
  // A tick that completes later than this after its scheduled time counts as late (Delay).
  static constexpr Clock::duration kLateTolerance = std::chrono::milliseconds(5);

  Interval(Clock::duration period, MissedTicks behaviour);
  Interval(Clock::time_point first, Clock::duration period, MissedTicks behaviour);

  // Waits for the next scheduled tick and returns its scheduled time.
  Task<Clock::time_point> tick();
  void reset();  // next tick one period from now
  bool ready() const;
  Task<void> wait_ready();  // completes when ready(), consumes nothing

  Clock::duration period() const { return period_; }
  Clock::time_point next_tick() const { return next_; }

 private:
  Clock::duration period_;
  MissedTicks behaviour_;
  Clock::time_point next_;
};

// A one-shot timer usable as a select branch; may be unset. For one task.
class Deadline {
 public:
  Deadline() = default;
  void set(Clock::time_point t) { due_ = t; }
  void set_after(Clock::duration d) { due_ = Clock::now() + d; }
  void clear() { due_.reset(); }
  bool armed() const { return due_.has_value(); }
  bool ready() const;       // armed and due
  Task<void> wait_ready();  // never completes while unarmed

 private:
  std::optional<Clock::time_point> due_;
};

}  // namespace quillora::rt
