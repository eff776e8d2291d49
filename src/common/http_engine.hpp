#pragma once
// The transfer thread behind an HttpClient: one curl multi handle driven by a thread of its own.
// Every transfer opens a connection of its own and closes it at the end, so a request is never
// sent twice. Completions are posted to the executor of the waiting task.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/curl_handles.hpp"
#include "common/http_client.hpp"

namespace quillora {

struct HttpTransfer;

class HttpEngine {
 public:
  using Completion = std::function<void(HttpResult)>;

  explicit HttpEngine(HttpClientOptions options);
  ~HttpEngine();  // gives up every transfer still running and joins the thread
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Starts the request; `done` runs once on the transfer thread unless the transfer is
  // cancelled first. Returns an id for cancel().
  std::uint64_t start(HttpRequest request, Completion done);
  // Gives up the transfer; its completion will not run. Any thread.
  void cancel(std::uint64_t id);

 private:
  void run();
  void apply_queued();
  void finish(HttpTransfer& transfer, CURLcode code);

  HttpClientOptions options_;
  CurlMultiPtr multi_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::vector<std::shared_ptr<HttpTransfer>> to_add_;
  std::vector<std::uint64_t> to_cancel_;
  std::map<std::uint64_t, std::shared_ptr<HttpTransfer>> active_;  // transfer thread only
  std::thread thread_;
};

}  // namespace quillora
