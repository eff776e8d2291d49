#include "common/http_client.hpp"

#include <atomic>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/http_engine.hpp"

namespace quillora {

namespace asio = boost::asio;

namespace {

using Signature = void(boost::system::error_code, HttpResult);

// One waiting request: completed exactly once, by the transfer or by the task's cancellation.
struct PendingSend {
  asio::any_completion_handler<Signature> handler;
  asio::any_io_executor executor;  // where the waiting task resumes; keeps its context busy
  asio::cancellation_slot slot;
  std::atomic<bool> claimed{false};
};

void complete(const std::shared_ptr<PendingSend>& op, boost::system::error_code ec, HttpResult result) {
  auto ex = op->executor;
  asio::post(ex, [op, ec, result = std::move(result)]() mutable {
    if (op->slot.is_connected()) op->slot.clear();
    auto handler = std::move(op->handler);
    op->executor = {};
    std::move(handler)(ec, std::move(result));
  });
}

template <class Token>
auto async_send(std::shared_ptr<HttpEngine> engine, HttpRequest request, Token&& token) {
  return asio::async_initiate<Token, Signature>(
      [engine](auto handler, HttpRequest req) {
        auto op = std::make_shared<PendingSend>();
        op->slot = asio::get_associated_cancellation_slot(handler);
        op->executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        op->handler = std::move(handler);
        const std::uint64_t id = engine->start(std::move(req), [op](HttpResult result) {
          if (!op->claimed.exchange(true)) complete(op, {}, std::move(result));
        });
        if (op->slot.is_connected()) {
          std::weak_ptr<HttpEngine> weak = engine;
          op->slot.assign([op, weak, id](asio::cancellation_type) {
            if (op->claimed.exchange(true)) return;
            if (auto e = weak.lock()) e->cancel(id);
            complete(op, asio::error::operation_aborted, std::unexpected(HttpError{}));
          });
        }
      },
      token, std::move(request));
}

}  // namespace

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  return std::shared_ptr<HttpClient>(new HttpClient(std::make_shared<HttpEngine>(std::move(options))));
}

HttpClient::HttpClient(std::shared_ptr<HttpEngine> engine) : engine_(std::move(engine)) {}

HttpClient::~HttpClient() = default;

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  // A cancelled wait throws operation_aborted, which ends the task at this point.
  co_return co_await async_send(engine_, std::move(request), asio::use_awaitable);
}

}  // namespace quillora
