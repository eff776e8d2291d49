#include "runtime/detail/waker.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillora::rt::detail {

namespace asio = boost::asio;

Waker::Waker(asio::any_io_executor ex) : timer_(std::move(ex)) {}

Task<std::shared_ptr<Waker>> Waker::make() {
  co_return std::make_shared<Waker>(co_await asio::this_coro::executor);
}

void Waker::wake() {
  if (woken_.exchange(true, std::memory_order_acq_rel)) return;
  // The timer belongs to the waiter's strand; only touch it there.
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

Task<void> Waker::wait(Clock::time_point due) {
  co_await throw_if_aborted();
  if (woken()) co_return;
  timer_.expires_at(due);
  // Registration and this wait start in one run of the strand, so the posted cancel that a
  // wake sends always finds the wait pending.
  (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  co_await throw_if_aborted();
}

void WakerList::remove(const Waker* w) {
  std::erase_if(wakers_, [w](const std::shared_ptr<Waker>& p) { return p.get() == w; });
}

void WakerList::wake_all(const std::vector<std::shared_ptr<Waker>>& wakers) {
  for (const auto& w : wakers) w->wake();
}

}  // namespace quillora::rt::detail
