// The HTTP client against the backend stand-in over loopback, plain and TLS.

#include "common/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"

namespace quillora {
namespace {

using testing::StandIn;
using testing::TestCa;
using namespace std::chrono_literals;

// Only the URL is set; method, headers and read_body keep their defaults, which
// GetCarriesOnlyHostUserAgentAndAccept pins down as a plain GET.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest post(std::string url, std::string body) {
  HttpRequest r;
  r.method = HttpRequest::Method::Post;
  r.url = std::move(url);
  r.json_body = std::move(body);
  return r;
}

// Runs the coroutine to completion on the runtime, so each call returns only after the transfer or
// its failure.
HttpResult send(const std::shared_ptr<HttpClient>& client, HttpRequest r) {
  return rt::block_on(client->send(std::move(r)));
}

// Each recorded header is a pair with its name first, and the order is kept, so comparing these
// lists also checks the order in which the client writes headers.
std::vector<std::string> header_names(const nlohmann::json& request) {
  std::vector<std::string> names;
  for (const auto& h : request.at("headers")) names.push_back(h.at(0).get<std::string>());
  return names;
}

class HttpClientTest : public ::testing::Test {
 protected:
  StandIn standin;
  // The 3 s total timeout is what the 4000 ms delay row runs past, and what the 3500 ms bound on
  // failures leaves room for.
  std::shared_ptr<HttpClient> client =
      HttpClient::create({.connect_timeout = 2s, .total_timeout = 3s, .ca_file = {}});
};

TEST_F(HttpClientTest, GetCarriesOnlyHostUserAgentAndAccept) {
  standin.answer("/x", 200, "{}");
  auto result = send(client, get(standin.origin() + "/x?a=1"));
  ASSERT_TRUE(result.has_value());
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Matching the whole raw head proves no other header is sent and that the query string travels
  // unchanged in the request line.
  EXPECT_EQ(StandIn::raw(requests[0]),
            "GET /x?a=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(standin.port()) +
                "\r\nUser-Agent: quillora-sensors-client/0.1.3\r\nAccept: */*\r\n\r\n");
}

TEST_F(HttpClientTest, PostCarriesJsonTypeAndBearerButNoExpectOrCookie) {
  // times "every" keeps the rule answering both posts of the loop.
  standin.set_rules(nlohmann::json::array({{{"path", "/p"}, {"status", 200}, {"times", "every"}}}));
  const std::string big(1'500'000, 'a');  // large enough for a client to ask for "100 Continue"
  for (const std::string& body : {std::string("{\"k\":1}"), "\"" + big + "\""}) {
    standin.clear_requests();
    auto request = post(standin.origin() + "/p", body);
    request.bearer_token = "tok";
    ASSERT_TRUE(send(client, request).has_value());
    auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The same six headers in the same order for the small and the 1.5 MB body: no Expect, Cookie
    // or Transfer-Encoding, and the length always given as Content-Length.
    EXPECT_EQ(header_names(requests[0]),
              (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type",
                                        "Authorization", "Content-Length"}))
        << "body size " << body.size();
    const std::string raw = StandIn::raw(requests[0]);
    EXPECT_NE(raw.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);
    EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].at("body").get<std::string>(), body);
  }
}

TEST_F(HttpClientTest, BearerWithLineBreakIsRefused) {
  auto request = post(standin.origin() + "/p", "{}");
  // A CR LF inside the token would start a new header line; the client has to fail the request
  // before any byte reaches the server.
  request.bearer_token = "tok\r\nX-Injected: 1";
  auto result = send(client, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(HttpClientTest, StatusClassesAndWhenTheBodyIsRead) {
  struct Row {
    int status;
    bool body_read;
  };
  // Every status gives a value rather than an error; only 200 to 299 have their body read, while
  // the others carry an empty body.
  for (Row row : {Row{200, true}, Row{201, true}, Row{299, true}, Row{300, false}, Row{400, false},
                  Row{401, false}, Row{500, false}, Row{503, false}, Row{599, false}}) {
    standin.answer("/s", row.status, "{\"a\":1}");
    auto result = send(client, get(standin.origin() + "/s"));
    ASSERT_TRUE(result.has_value()) << "status " << row.status << ": " << result.error().text;
    EXPECT_EQ(result->status, row.status);
    ASSERT_TRUE(result->body.has_value()) << "status " << row.status;
    EXPECT_EQ(*result->body, row.body_read ? "{\"a\":1}" : "") << "status " << row.status;
  }
}

TEST_F(HttpClientTest, BodyIsNotReadWhenNotWanted) {
  standin.answer("/s", 200, "ignored");
  auto request = get(standin.origin() + "/s");
  request.read_body = false;
  auto result = send(client, request);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  // value_or("?") tells an empty body apart from a body error, which would yield "?".
  EXPECT_EQ(result->body.value_or("?"), "");
}

TEST_F(HttpClientTest, InterimStatusIsFollowedByTheFinalOne) {
  // The raw rule sends these bytes verbatim: a 199 head with no body, then the real 400 head on
  // the same connection.
  standin.set_rules(nlohmann::json::array(
      {{{"path", "/i"},
        {"raw",
         "HTTP/1.1 199 Interim\r\n\r\nHTTP/1.1 400 Bad Request\r\ncontent-length: 0\r\n\r\n"}}}));
  auto result = send(client, get(standin.origin() + "/i"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 400);
}

TEST_F(HttpClientTest, TransportFailuresAreClassified) {
  struct Row {
    const char* name;
    nlohmann::json rule;
    std::string url;
    HttpError::Kind kind;
  };
  const std::string base = standin.origin();
  const std::vector<Row> rows{
      {"dropped before the head",
       {{"path", "/d"}, {"drop", "before-head"}},
       base + "/d",
       HttpError::Kind::Other},
      {"garbage answer",
       {{"path", "/g"}, {"raw", "not http at all\r\n\r\n"}},
       base + "/g",
       HttpError::Kind::Other},
      {"slower than the bound",
       {{"path", "/t"}, {"delay_ms", 4000}},
       base + "/t",
       HttpError::Kind::Timeout},
      {"unresolvable host", nullptr, "http://no-such-host.invalid/x?q=1", HttpError::Kind::Connect},
      {"refused connection", nullptr, "http://127.0.0.1:1/x", HttpError::Kind::Connect},
  };
  for (const auto& row : rows) {
    // A null rule stands for an empty rule set, for the rows that never reach the server.
    standin.set_rules(row.rule.is_null() ? nlohmann::json::array()
                                         : nlohmann::json::array({row.rule}));
    const auto started = std::chrono::steady_clock::now();
    auto result = send(client, get(row.url));
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error().kind, row.kind) << row.name;
    // Whatever the kind, the error text names the full URL, query included.
    EXPECT_EQ(result.error().text, "error sending request for url (" + row.url + ")") << row.name;
    // Each failure has to come back within 3.5 s, half a second past the total timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms) << row.name;
  }
}

TEST_F(HttpClientTest, ConnectionClosedInsideTheBodyIsABodyFailure) {
  standin.set_rules(nlohmann::json::array(
      {{{"path", "/b"}, {"status", 200}, {"body", "{\"a\""}, {"drop", "in-body"}}}));
  auto result = send(client, get(standin.origin() + "/b"));
  // The head arrived, so the status is a value; only the body, cut after four bytes, fails.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, 200);
  ASSERT_FALSE(result->body.has_value());
  EXPECT_EQ(result->body.error().kind, HttpError::Kind::Other);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These macros are defined in AddressSanitizer and ThreadSanitizer builds, whose memory figures
// the last checks of the bounded-body test skip.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// kB figures of this process from /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST_F(HttpClientTest, BodiesAreBoundedAndAnEndlessOneGivesItsMemoryBack) {
  struct Row {
    const char* name;
    nlohmann::json rule;
    std::optional<std::size_t> body_size;  // none: the body fails as too large
  };
  // With its two quotes the first body is exactly kMaxResponseBody bytes, and one more 'a' makes
  // it one byte past; the expected error text gives the bound as 4194304.
  const std::string filler(kMaxResponseBody - 2, 'a');
  const std::vector<Row> rows{
      {"exactly the limit", {{"status", 200}, {"body", "\"" + filler + "\""}}, kMaxResponseBody},
      {"one byte past the limit", {{"status", 200}, {"body", "\"" + filler + "a\""}}, std::nullopt},
      {"endless", {{"status", 200}, {"body", "{"}, {"endless", true}}, std::nullopt},
  };
  // A slow bound: without a limit the endless answer would grow for seconds, not stop early.
  auto patient = HttpClient::create({.connect_timeout = 2s, .total_timeout = 20s, .ca_file = {}});
  for (const auto& row : rows) {
    nlohmann::json rule = row.rule;
    rule["path"] = "/big";
    standin.set_rules(nlohmann::json::array({rule}));
    const long before_kb = status_kb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak from the current size
    const auto started = std::chrono::steady_clock::now();
    auto result = send(patient, get(standin.origin() + "/big"));
    const long peak_kb = status_kb("VmHWM");
    ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error().text;
    EXPECT_EQ(result->status, 200) << row.name;
    if (row.body_size) {
      ASSERT_TRUE(result->body.has_value()) << row.name << ": " << result->body.error().text;
      EXPECT_EQ(result->body->size(), *row.body_size) << row.name;
      continue;
    }
    ASSERT_FALSE(result->body.has_value()) << row.name;
    EXPECT_EQ(result->body.error().kind, HttpError::Kind::Other) << row.name;
    EXPECT_EQ(result->body.error().text,
              "response body larger than 4194304 bytes for url (" + standin.origin() + "/big)")
        << row.name;
    // The endless body has to stop at the bound well before the 20 s timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << row.name;
    // Dropping the result frees any buffer it holds before the resident size is read again.
    result = {};
    if (kSanitized) continue;  // shadow memory and quarantine: the sizes say nothing then
    // The peak may grow by less than 32 MiB, eight times the body bound, and less than 8 MiB may
    // stay held afterwards.
    EXPECT_LT(peak_kb - before_kb, 32 * 1024) << row.name << ": peak grew that many kB";
    EXPECT_LT(status_kb("VmRSS") - before_kb, 8 * 1024) << row.name << ": kB still held";
  }
}

TEST_F(HttpClientTest, AbortingTheTaskGivesUpTheRequest) {
  standin.set_rules(nlohmann::json::array({{{"path", "/slow"}, {"delay_ms", 2500}}}));
  // The 2500 ms delay and the 10 s timeouts leave abort() as the only thing that can end this
  // request early.
  auto slow = HttpClient::create({.connect_timeout = 10s, .total_timeout = 10s, .ca_file = {}});
  std::atomic<bool> resumed{false};
  auto handle = rt::spawn([](std::shared_ptr<HttpClient> c, std::string url,
                             std::atomic<bool>& flag) -> rt::Task<void> {
    (void)co_await c->send(get(url));
    flag = true;
  }(slow, standin.origin() + "/slow", resumed));
  // Gives the request time to be in flight before it is aborted.
  std::this_thread::sleep_for(200ms);
  const auto started = std::chrono::steady_clock::now();
  handle.abort();
  ASSERT_TRUE(handle.wait_for(1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  // The coroutine never ran past its co_await, so abort() ended it without resuming it with a
  // result.
  EXPECT_FALSE(resumed.load());
  // The client stays usable after a cancelled transfer.
  standin.answer("/ok", 200, "x");
  auto after = send(slow, get(standin.origin() + "/ok"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body.value_or(""), "x");
}

TEST(HttpClientTls, TrustsOnlyTheGivenAuthority) {
  const TestCa ca = TestCa::make();
  // Given a CA, the server answers over TLS with a certificate from that authority.
  StandIn standin(&ca);
  standin.answer("/x", 200, "secure");
  auto trusting =
      HttpClient::create({.connect_timeout = 2s, .total_timeout = 3s, .ca_file = ca.ca_file()});
  auto result = send(trusting, get(standin.origin() + "/x"));
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(result->body.value_or(""), "secure");

  // The system store does not know the test authority: the handshake fails as a connect failure.
  auto system = HttpClient::create({.connect_timeout = 2s, .total_timeout = 3s, .ca_file = {}});
  auto refused = send(system, get(standin.origin() + "/x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Connect);
  EXPECT_EQ(refused.error().text, "error sending request for url (" + standin.origin() + "/x)");

  // A certificate for another name is refused even by a client that trusts the authority.
  const std::string by_other_name = "https://127.0.0.1:" + std::to_string(standin.port()) + "/x";
  auto mismatch = send(trusting, get(by_other_name));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, HttpError::Kind::Connect);
}

}  // namespace
}  // namespace quillora
