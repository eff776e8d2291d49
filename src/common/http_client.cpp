#include "common/http_client.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <optional>

#include "common/fatal.hpp"
#include "common/http_module.hpp"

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
  if (auto opened = open_http_module(); !opened)
    fatal("failed to build the HTTP client: " + opened.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options)));
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpTransport>, std::string> HttpClient::transport() {
  std::lock_guard lock(mutex_);
  if (!transport_) {
    auto module = http_module();
    if (!module) return std::unexpected(module.error());
    transport_ = (*module)->make_transport(options_);
  }
  return transport_;
}

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  auto engine = transport();
  if (!engine) {
    std::fputs(fmt::format("HTTP client: {}\n", engine.error()).c_str(), stderr);
    co_return std::unexpected(HttpError{
        HttpError::Kind::Other, fmt::format("error sending request for url ({})", request.url)});
  }
  const auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingSend>(ex);
  const std::uint64_t id = (*engine)->start(std::move(request), [pending, ex](HttpResult result) {
    asio::post(ex, [pending, result = std::move(result)]() mutable {
      pending->result = std::move(result);
      pending->wake.cancel();
    });
  });
  (void)co_await pending->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none || !pending->result) {
    // The task was aborted: give up the transfer and end the task here.
    (*engine)->cancel(id);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return std::move(*pending->result);
}

}  // namespace quillora
