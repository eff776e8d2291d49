#include "runtime/time.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/detail/abort.hpp"
#include "runtime/detail/waker.hpp"

namespace quillora::rt {

namespace asio = boost::asio;

Task<void> sleep_until(Clock::time_point t) {
  co_await detail::throw_if_aborted();
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await detail::throw_if_aborted();
}

Task<void> sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }

Interval::Interval(Clock::duration period, MissedTicks behaviour)
    : Interval(Clock::now(), period, behaviour) {}

Interval::Interval(Clock::time_point first, Clock::duration period, MissedTicks behaviour)
    : period_(period), behaviour_(behaviour), next_(first) {}

Task<Clock::time_point> Interval::tick() {
  co_await wait_ready();
  const Clock::time_point scheduled = next_;
  const Clock::time_point now = Clock::now();
  if (behaviour_ == MissedTicks::Delay && now - scheduled > kLateTolerance) {
    next_ = now + period_;
  } else {
    next_ = scheduled + period_;
  }
  co_return scheduled;
}

void Interval::reset() { next_ = Clock::now() + period_; }

bool Interval::ready() const { return Clock::now() >= next_; }

Task<void> Interval::wait_ready() {
  co_await detail::throw_if_aborted();
  if (ready()) co_return;
  co_await sleep_until(next_);
}

bool Deadline::ready() const { return due_ && Clock::now() >= *due_; }

Task<void> Deadline::wait_ready() {
  co_await detail::throw_if_aborted();
  if (ready()) co_return;
  // Unarmed: a wait that only an abort ends.
  auto waker = co_await detail::Waker::make();
  co_await waker->wait(due_.value_or(Clock::time_point::max()));
}

}  // namespace quillora::rt
