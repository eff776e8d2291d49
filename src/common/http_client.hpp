#pragma once
// An asynchronous HTTP client on libcurl. Every request is bounded in time and is given up
// when the awaiting task is cancelled. Only the user agent is configured; TLS is verified
// against the system's trust store. A call that fails writes the transport's reason to
// standard error, one line, since the error texts the user sees do not name it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillora {

inline constexpr std::string_view kUserAgent = "quillora-sensors-client/0.1.3";
inline constexpr std::chrono::milliseconds kHttpConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kHttpTotalTimeout{30'000};
// Far above any answer of the backend: a longer body fails the call instead of filling memory.
inline constexpr std::size_t kMaxResponseBody = 4 * 1024 * 1024;

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout = kHttpConnectTimeout;
  std::chrono::milliseconds total_timeout = kHttpTotalTimeout;
  // A file of trust anchors used instead of the system store; only tests set it.
  std::string ca_file;
};

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;
  std::optional<std::string> json_body;     // sent with "content-type: application/json"
  std::optional<std::string> bearer_token;  // sent as "authorization: Bearer ..."
  bool read_body = true;                    // false: the body is never read
};

struct HttpError {
  // Connect: name resolution, TCP connection or TLS handshake failed.
  enum class Kind { Connect, Timeout, Other };
  Kind kind = Kind::Other;
  std::string text;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Read only for a 2xx status when the request asked for it; empty otherwise. A body longer
  // than kMaxResponseBody is an error.
  std::expected<std::string, HttpError> body;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

class HttpModuleHost;

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // A client with its own transfer thread while requests are under way, made when the HTTP
  // module is loaded for them and given up (with its lease on the module) when the last one
  // ends. Failing to build it (the module's file missing) is fatal. `module`: the program's
  // host unless given, and it outlives the client.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options = {});
  static std::shared_ptr<HttpClient> create(HttpClientOptions options, HttpModuleHost& module);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the head and (for a 2xx status) the body. A failure
  // before the head yields HttpError (a module that cannot be loaded is one); the task's
  // cancellation gives up the transfer.
  boost::asio::awaitable<HttpResult> send(HttpRequest request);

 private:
  struct Transport;
  HttpClient(HttpClientOptions options, HttpModuleHost& module);
  std::expected<std::shared_ptr<Transport>, std::string> begin_send();
  void end_send();

  HttpClientOptions options_;
  HttpModuleHost& module_;
  std::mutex mutex_;
  std::shared_ptr<Transport> transport_;  // while sends_ > 0
  std::size_t sends_ = 0;
};

}  // namespace quillora
