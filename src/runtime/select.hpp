#pragma once
// Waiting for the first of several events. A branch is any object with `bool ready() const` and
// `Task<void> wait_ready()`. select consumes nothing: the caller takes the value from the chosen
// branch afterwards, so an aborted select loses nothing.

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "runtime/detail/abort.hpp"
#include "runtime/detail/waker.hpp"
#include "runtime/task.hpp"

namespace quillora::rt {

enum class SelectOrder {
  Biased,  // the lowest ready index
  Fair,    // a uniformly random ready index
};

namespace detail {
// The index of the chosen ready branch, or `count` when none is ready.
std::size_t choose(SelectOrder order, const bool* ready, std::size_t count);
// Rethrows the first error of a branch wait other than its being ended by the group.
void rethrow_branch_error(std::initializer_list<std::exception_ptr> errors);
}  // namespace detail

// A branch that is never ready while disabled.
template <class Branch>
class MaybeBranch {
 public:
  MaybeBranch(bool enabled, Branch& branch) : enabled_(enabled), branch_(&branch) {}
  bool ready() const { return enabled_ && branch_->ready(); }
  Task<void> wait_ready() {
    if (enabled_) {
      co_await branch_->wait_ready();
    } else {
      auto waker = co_await detail::Waker::make();
      co_await waker->wait();  // only an abort ends it
    }
  }

 private:
  bool enabled_;
  Branch* branch_;
};

template <class Branch>
MaybeBranch<Branch> maybe(bool enabled, Branch& branch) {
  return MaybeBranch<Branch>(enabled, branch);
}

// Waits until at least one branch is ready and returns the index of the chosen one.
template <class... Branches>
Task<std::size_t> select(SelectOrder order, Branches&&... branches) {
  static_assert(sizeof...(Branches) > 0, "select needs at least one branch");
  constexpr std::size_t count = sizeof...(Branches);
  for (;;) {
    co_await detail::throw_if_aborted();
    std::array<bool, count> ready{static_cast<bool>(branches.ready())...};
    std::size_t chosen = detail::choose(order, ready.data(), count);
    if (chosen != count) co_return chosen;
    // Wait for any branch on this task's strand; the group ends the other waits and lets them
    // finish before it completes, so no wait outlives the branches.
    auto ex = co_await boost::asio::this_coro::executor;
    auto result =
        co_await boost::asio::experimental::make_parallel_group(
            boost::asio::co_spawn(ex, branches.wait_ready(), boost::asio::deferred)...)
            .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
    std::apply(
        [](const auto&, const auto&... errors) { detail::rethrow_branch_error({errors...}); },
        result);
  }
}

}  // namespace quillora::rt
