#include "common/http_engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/fatal.hpp"

namespace quillora {

namespace {

// While transfers run, libcurl's own timers shorten this wait. With none running the thread
// sleeps until a new request, a cancel or the end wakes it.
constexpr int kActivePollMs = 1000;
constexpr int kIdleWaitMs = std::numeric_limits<int>::max();

HttpError::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    default:
      return HttpError::Kind::Other;
  }
}

bool has_line_break(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

namespace {
std::mutex curl_global_mutex;
bool curl_global_done = false;
}  // namespace

void ensure_curl_global_init() {
  std::lock_guard lock(curl_global_mutex);
  if (curl_global_done) return;
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("libcurl could not be initialised");
  curl_global_done = true;
}

void curl_global_release() {
  std::lock_guard lock(curl_global_mutex);
  if (!curl_global_done) return;
  curl_global_cleanup();
  curl_global_done = false;
}

struct HttpTransfer {
  std::uint64_t id = 0;
  HttpRequest request;
  HttpEngine::Completion done;
  CurlSlistPtr headers;  // before `easy`: the handle is cleaned up first
  CurlEasyPtr easy;
  std::string body;
  std::uint16_t status = 0;
  bool head_done = false;
  bool stopped_after_head = false;  // the body was not wanted
  bool body_too_large = false;
  char error_text[CURL_ERROR_SIZE] = {};  // libcurl's reason for a failure

  bool wants_body() const { return request.read_body && status >= 200 && status <= 299; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<HttpTransfer*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long code = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // an interim answer: the final head follows
    t.status = static_cast<std::uint16_t>(std::clamp(code, 0L, 999L));
    t.head_done = true;
    if (!t.wants_body()) {
      t.stopped_after_head = true;
      return 0;  // ends the transfer: the body is never read
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<HttpTransfer*>(self);
    if (!t.head_done || !t.wants_body()) return 0;
    const std::size_t n = size * count;
    if (n > kMaxResponseBody - t.body.size()) {
      t.body_too_large = true;
      std::string().swap(t.body);  // hand the memory back now, not when the handle goes
      return 0;                    // ends the transfer with a write error
    }
    t.body.append(data, n);
    return n;
  }
};

HttpEngine::HttpEngine(HttpClientOptions options) : options_(std::move(options)) {
  ensure_curl_global_init();
  multi_.reset(curl_multi_init());
  if (!multi_) fatal("failed to build the HTTP client");
  thread_ = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_.get());
  thread_.join();
}

std::uint64_t HttpEngine::start(HttpRequest request, Completion done) {
  auto t = std::make_shared<HttpTransfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = t->id = ++next_id_;
    to_add_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_.get());
  return id;
}

void HttpEngine::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    to_cancel_.push_back(id);
  }
  curl_multi_wakeup(multi_.get());
}

namespace {

std::string send_error_text(const HttpRequest& r) {
  return fmt::format("error sending request for url ({})", r.url);
}

// The users' texts name no cause, so every failed call says on standard error what the transport
// reported (a refused certificate reads like an unreachable server otherwise). The query stays out.
void report_failure(const HttpRequest& r, std::string_view reason) {
  const std::string_view url = std::string_view(r.url).substr(0, r.url.find('?'));
  const char* method = r.method == HttpRequest::Method::Post ? "POST" : "GET";
  std::fputs(fmt::format("{} {} failed: {}\n", method, url, reason).c_str(), stderr);
}

std::string_view reason_of(const HttpTransfer& t, CURLcode code) {
  return t.error_text[0] != '\0' ? std::string_view(t.error_text) : curl_easy_strerror(code);
}

// Prepares the easy handle; false when the request cannot be expressed safely.
bool configure(HttpTransfer& t, const HttpClientOptions& options) {
  const HttpRequest& r = t.request;
  if (r.bearer_token && has_line_break(*r.bearer_token)) return false;
  t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  CURL* h = t.easy.get();
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error_text);
  // A connection of its own for every call: when a kept-alive connection closes before the
  // answer, libcurl sends the request again on a new one, and the backend must see a call once.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
    return next != nullptr;
  };
  bool ok = add("Expect:");  // never wait for "100 Continue"
  if (r.json_body) ok = ok && add("Content-Type: application/json");
  if (r.bearer_token) ok = ok && add("Authorization: Bearer " + *r.bearer_token);
  t.headers.reset(list);
  if (!ok) return false;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  if (r.method == HttpRequest::Method::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& body = r.json_body ? *r.json_body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  return true;
}

}  // namespace

void HttpEngine::apply_queued() {
  std::vector<std::shared_ptr<HttpTransfer>> add;
  std::vector<std::uint64_t> cancel;
  {
    std::lock_guard lock(mutex_);
    add.swap(to_add_);
    cancel.swap(to_cancel_);
  }
  for (auto& t : add) {
    if (std::find(cancel.begin(), cancel.end(), t->id) != cancel.end()) continue;
    if (!configure(*t, options_) ||
        curl_multi_add_handle(multi_.get(), t->easy.get()) != CURLM_OK) {
      report_failure(t->request, "the request could not be prepared");
      t->done(std::unexpected(HttpError{HttpError::Kind::Other, send_error_text(t->request)}));
      continue;
    }
    active_.emplace(t->id, t);
  }
  for (std::uint64_t id : cancel) {
    auto it = active_.find(id);
    if (it == active_.end()) continue;
    curl_multi_remove_handle(multi_.get(), it->second->easy.get());
    active_.erase(it);
  }
}

void HttpEngine::finish(HttpTransfer& t, CURLcode code) {
  const HttpRequest& r = t.request;
  if (t.head_done) {
    HttpResponse response{t.status, {}};
    if (t.body_too_large) {
      report_failure(r, fmt::format("response body larger than {} bytes", kMaxResponseBody));
      response.body = std::unexpected(HttpError{
          HttpError::Kind::Other,
          fmt::format("response body larger than {} bytes for url ({})", kMaxResponseBody, r.url)});
    } else if (code != CURLE_OK && !t.stopped_after_head) {
      report_failure(r, reason_of(t, code));
      response.body = std::unexpected(HttpError{
          classify(code), fmt::format("request or response body error for url ({})", r.url)});
    } else
      response.body = std::move(t.body);
    t.done(std::move(response));
    return;
  }
  report_failure(r, code == CURLE_OK ? std::string_view("no answer") : reason_of(t, code));
  t.done(std::unexpected(
      HttpError{code == CURLE_OK ? HttpError::Kind::Other : classify(code), send_error_text(r)}));
}

void HttpEngine::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    apply_queued();
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(active_.begin(), active_.end(), [&](const auto& entry) {
        return entry.second->easy.get() == msg->easy_handle;
      });
      if (it == active_.end()) continue;
      auto t = it->second;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi_.get(), t->easy.get());
      active_.erase(it);
      finish(*t, code);
    }
    curl_multi_poll(multi_.get(), nullptr, 0, active_.empty() ? kIdleWaitMs : kActivePollMs,
                    nullptr);
  }
  for (auto& [id, t] : active_) {
    curl_multi_remove_handle(multi_.get(), t->easy.get());
    t->done(std::unexpected(HttpError{HttpError::Kind::Other, send_error_text(t->request)}));
  }
  active_.clear();
  std::vector<std::shared_ptr<HttpTransfer>> add;
  {
    std::lock_guard lock(mutex_);
    add.swap(to_add_);
  }
  for (auto& t : add)
    t->done(std::unexpected(HttpError{HttpError::Kind::Other, send_error_text(t->request)}));
}

}  // namespace quillora
