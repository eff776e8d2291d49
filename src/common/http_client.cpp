#include "common/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <optional>

#include "common/http_engine.hpp"

namespace quillora {

namespace asio = boost::asio;

namespace {

// The waiting side of one request. The timer never expires by itself: the transfer's result
// cancels it, and so does the task's own cancellation, which asio's timer honours.
struct PendingSend {
  explicit PendingSend(const asio::any_io_executor& ex)
      : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  std::optional<HttpResult> result;
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  return std::shared_ptr<HttpClient>(
      new HttpClient(std::make_shared<HttpEngine>(std::move(options))));
}

HttpClient::HttpClient(std::shared_ptr<HttpEngine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  const auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingSend>(ex);
  const std::uint64_t id = engine_->start(std::move(request), [pending, ex](HttpResult result) {
    asio::post(ex, [pending, result = std::move(result)]() mutable {
      pending->result = std::move(result);
      pending->wake.cancel();
    });
  });
  (void)co_await pending->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none || !pending->result) {
    // The task was aborted: give up the transfer and end the task here.
    engine_->cancel(id);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return std::move(*pending->result);
}

}  // namespace quillora
