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

// The transport and the lease that keeps its module loaded: the transport (the module's code)
// goes first.
struct HttpClient::Transport {
  HttpModuleHost::Lease lease;
  std::unique_ptr<HttpTransport> engine;
};

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  return create(std::move(options), HttpModuleHost::program());
}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options, HttpModuleHost& module) {
  if (auto opened = module.open(); !opened)
    fatal("failed to build the HTTP client: " + opened.error());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), module));
}

HttpClient::HttpClient(HttpClientOptions options, HttpModuleHost& module)
    : options_(std::move(options)), module_(module) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<HttpClient::Transport>, std::string> HttpClient::begin_send() {
  std::lock_guard lock(mutex_);
  if (!transport_) {
    auto lease = module_.lease();
    if (!lease) return std::unexpected(lease.error());
    auto engine = (*lease)->make_transport(options_);
    transport_ = std::make_shared<Transport>(std::move(*lease), std::move(engine));
  }
  ++sends_;
  return transport_;
}

void HttpClient::end_send() {
  std::shared_ptr<Transport> idle;
  {
    std::lock_guard lock(mutex_);
    if (--sends_ == 0) idle = std::move(transport_);
  }
  // Joins the transfer thread, if this was the last holder, outside the lock.
}

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  auto transport = begin_send();
  if (!transport) {
    std::fputs(fmt::format("HTTP client: {}\n", transport.error()).c_str(), stderr);
    co_return std::unexpected(HttpError{
        HttpError::Kind::Other, fmt::format("error sending request for url ({})", request.url)});
  }
  // However the task ends. A client dropped meanwhile has let its transport go already.
  struct SendEnd {
    std::weak_ptr<HttpClient> client;
    ~SendEnd() {
      if (auto c = client.lock()) c->end_send();
    }
  } const ended{weak_from_this()};
  HttpTransport& engine = *(*transport)->engine;
  const auto ex = co_await asio::this_coro::executor;
  auto pending = std::make_shared<PendingSend>(ex);
  const std::uint64_t id = engine.start(std::move(request), [pending, ex](HttpResult result) {
    asio::post(ex, [pending, result = std::move(result)]() mutable {
      pending->result = std::move(result);
      pending->wake.cancel();
    });
  });
  (void)co_await pending->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none || !pending->result) {
    // The task was aborted: give up the transfer and end the task here.
    engine.cancel(id);
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  co_return std::move(*pending->result);
}

}  // namespace quillora
