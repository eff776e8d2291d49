#include "runtime/detail/abort.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quillora::rt::detail {

namespace asio = boost::asio;

namespace {
bool budget_spent() {
  thread_local unsigned used = 0;
  if (++used < kYieldBudget) return false;
  used = 0;
  return true;
}
}  // namespace

Task<void> throw_if_aborted() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw Aborted{};
  if (!budget_spent()) co_return;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (state.cancelled() != asio::cancellation_type::none) throw Aborted{};
}

bool is_abort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Aborted&) {
    return true;
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace quillora::rt::detail
