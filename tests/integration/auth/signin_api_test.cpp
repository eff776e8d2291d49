// The three sign-in calls against the backend stand-in, over plain HTTP and over TLS.

#include "auth/signin_api.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "integration/common/standin_process.hpp"
#include "runtime/runtime.hpp"

namespace quillora {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;
using testing::TestCa;

class SigninApi : public ::testing::TestWithParam<bool> {
 protected:
  // One CA is made for the whole suite and shared by every instance. TearDownTestSuite removes its
  // files and frees it.
  static void SetUpTestSuite() { ca_ = new TestCa(TestCa::make()); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(ca_->dir);
    delete ca_;
  }
  // StandIn gets the CA only for TLS; a null CA means plain HTTP.
  SigninApi() : standin(GetParam() ? ca_ : nullptr) {}

  BackendAccess backend() const {
    // The 2-second total timeout is what the delayed row below exceeds. The client trusts the CA
    // file in both modes.
    return BackendAccess{standin.origin(), HttpClient::create({.connect_timeout = 2s,
                                                               .total_timeout = 2s,
                                                               .ca_file = ca_->ca_file()})};
  }
  // The outcome as the login screen would show it: the record's value or the error text.
  std::string exchange() {
    auto r = rt::block_on(exchange_code(backend(), "c", "d", "v"));
    // Success is formatted as "ok:" plus the token, so one string comparison covers both outcomes.
    return r ? "ok:" + r->refreshToken : api_error_to_string(std::move(r.error()));
  }

  static TestCa* ca_;
  StandIn standin;
};
TestCa* SigninApi::ca_ = nullptr;

TEST_P(SigninApi, TokenExchangeOutcomes) {
  const std::string url = standin.origin() + "/sensors/v1/auth/token";
  const std::string parse = "Failed to parse backend response: error decoding response body";
  const std::string network =
      "Failed to reach backend: error sending request for url (" + url + ")";
  struct Row {
    nlohmann::json rule;
    std::string outcome;
  };
  // Any 2xx status such as 299 is accepted, and leading whitespace, unknown keys and nulls are
  // tolerated. Parse errors come from an empty body, a missing field, duplicate keys, trailing
  // data or a non-string token, while 300 and above report the status. Two 1xx heads, a drop
  // before the head, or a 3000 ms delay past the 2 s timeout are network errors. The body cap is
  // 4194304 bytes, 4 × 1024 × 1024.
  const std::vector<Row> rows{
      {{{"status", 200}, {"body", R"({"refreshToken":"r1"})"}}, "ok:r1"},
      {{{"status", 200},
        {"body", " {\"extra\":{\"refreshToken\":1},\"refreshToken\":\"r2\",\"n\":null}\n"}},
       "ok:r2"},
      {{{"status", 299}, {"body", R"({"refreshToken":"r3"})"}}, "ok:r3"},
      {{{"status", 200}, {"body", ""}}, parse},
      {{{"status", 200}, {"body", "{}"}}, parse},
      {{{"status", 200}, {"body", "not json"}}, parse},
      {{{"status", 200}, {"body", R"({"refreshToken":"a","refreshToken":"b"})"}}, parse},
      {{{"status", 200}, {"body", R"({"refreshToken":"a"} {"refreshToken":"b"})"}}, parse},
      {{{"status", 200}, {"body", R"({"refreshToken":7})"}}, parse},
      {{{"status", 300}, {"body", R"({"refreshToken":"r"})"}},
       "Token exchange failed (300 Multiple Choices)"},
      {{{"status", 400}, {"body", "{}"}}, "Token exchange failed (400 Bad Request)"},
      {{{"status", 401}}, "Token exchange failed (401 Unauthorized)"},
      {{{"status", 500}}, "Token exchange failed (500 Internal Server Error)"},
      {{{"status", 503}}, "Token exchange failed (503 Service Unavailable)"},
      {{{"status", 599}}, "Token exchange failed (599 <unknown status code>)"},
      {{{"raw", "HTTP/1.1 199 Early\r\n\r\nHTTP/1.1 199 Again\r\ncontent-length: 0\r\n\r\n"}},
       network},
      {{{"drop", "before-head"}}, network},
      {{{"delay_ms", 3000}, {"status", 200}, {"body", R"({"refreshToken":"late"})"}}, network},
      {{{"drop", "in-body"}, {"status", 200}, {"body", R"({"refreshToken":"r"})"}},
       "Failed to parse backend response: request or response body error for url (" + url + ")"},
      {{{"endless", true}, {"status", 200}, {"body", R"({"refreshToken":")"}},
       "Failed to parse backend response: response body larger than 4194304 bytes for url (" + url +
           ")"},
      {{{"endless", true}, {"status", 400}}, "Token exchange failed (400 Bad Request)"},
  };
  // Each row replaces all rules with a single one on the token path, so rows cannot affect each
  // other.
  for (const auto& row : rows) {
    nlohmann::json rule = row.rule;
    rule["path"] = "/sensors/v1/auth/token";
    standin.set_rules(nlohmann::json::array({rule}));
    // On failure the rule is printed to identify the row.
    EXPECT_EQ(exchange(), row.outcome) << rule.dump();
  }
}

TEST_P(SigninApi, RequestBodiesKeepTheirKeyOrder) {
  standin.set_rules(nlohmann::json::array(
      {{{"path", "/sensors/v1/auth/token"}, {"body", R"({"refreshToken":"r"})"}},
       {{"path", "/sensors/v1/auth/token/refresh"}, {"body", R"({"accessToken":"a"})"}}}));
  // The device id contains a quote, which must appear escaped in the JSON body.
  ASSERT_TRUE(rt::block_on(exchange_code(backend(), "the code", "dev\"1", "ver")).has_value());
  ASSERT_TRUE(rt::block_on(refresh_access_token(backend(), "refresh-\xC3\xA9", "dev")).has_value());
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  // The keys must come in the order code, deviceId, codeVerifier, and are compared as exact text
  // rather than as parsed JSON.
  EXPECT_EQ(requests[0]["body"], R"({"code":"the code","deviceId":"dev\"1","codeVerifier":"ver"})");
  EXPECT_EQ(requests[1]["path"], "/sensors/v1/auth/token/refresh");
  EXPECT_EQ(requests[1]["body"], "{\"refreshToken\":\"refresh-\xC3\xA9\",\"deviceId\":\"dev\"}");
  // Both POSTs must carry the JSON content type header.
  for (const auto& r : requests)
    EXPECT_NE(StandIn::raw(r).find("\r\nContent-Type: application/json\r\n"), std::string::npos);
}

TEST_P(SigninApi, AuthorizeQueryIsFormEncoded) {
  standin.set_rules(
      nlohmann::json::array({{{"path", "/sensors/v1/auth/authorize"},
                              {"body", R"({"authUrl":"https://idp.example/a?b=c"})"}}}));
  // The arguments hold characters that form encoding keeps, escapes or turns into '+', to check
  // each of those rules.
  auto answer =
      rt::block_on(request_authorization(backend(), "ch-_.*~", "micro soft/\xC3\xA9&=+", "dev id"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->authUrl, "https://idp.example/a?b=c");
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  // '-', '_', '.' and '*' stay as they are, '~' becomes %7E and spaces become '+'. '/', '&', '=',
  // '+' and each non-ASCII byte are percent-encoded.
  EXPECT_EQ(requests[0]["query"],
            "codeChallenge=ch-_.*%7E&provider=micro+soft%2F%C3%A9%26%3D%2B&deviceId=dev+id");
  // The GET carries no body, so it sends no content type.
  EXPECT_EQ(StandIn::raw(requests[0]).find("Content-Type"), std::string::npos);

  standin.set_rules(
      nlohmann::json::array({{{"path", "/sensors/v1/auth/authorize"}, {"status", 500}}}));
  auto failed = rt::block_on(request_authorization(backend(), "c", "", "d"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(api_error_to_string(failed.error()),
            "Authorize request failed (500 Internal Server Error)");
  // An empty provider is still sent, with an empty value.
  EXPECT_EQ(standin.requests().back()["query"], "codeChallenge=c&provider=&deviceId=d");
}

TEST_P(SigninApi, RefreshStatusWithoutReasonPhrase) {
  // A status the client has no phrase for, sent with an empty reason, is shown as "<unknown status
  // code>".
  standin.answer("/sensors/v1/auth/token/refresh", 599, "");
  auto r = rt::block_on(refresh_access_token(backend(), "r", "d"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(api_error_to_string(r.error()), "Token refresh failed (599 <unknown status code>)");
}

std::string transport_name(const ::testing::TestParamInfo<bool>& param) {
  // Names the two instances Plain and Tls in the test list.
  return param.param ? "Tls" : "Plain";
}
INSTANTIATE_TEST_SUITE_P(PlainAndTls, SigninApi, ::testing::Values(false, true), transport_name);

// The lines written to standard error while `call` runs.
template <class Call>
std::vector<std::string> stderr_lines_of(Call call) {
  ::testing::internal::CaptureStderr();
  // Capture is active only while call runs; GetCapturedStderr ends it and returns the text.
  call();
  std::istringstream text(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST(SigninApiUnreachable, TheUrlWithItsQueryIsNamedAndTheReasonWritten) {
  // No CA file is given, since only plain HTTP origins are used here.
  auto client = HttpClient::create({.connect_timeout = 2s, .total_timeout = 2s, .ca_file = {}});
  const std::string query = "?codeChallenge=ch&provider=google&deviceId=dev";
  // Port 1 on loopback refuses the connection, and the .invalid top-level name is reserved so that
  // it never resolves.
  for (const auto& [origin, reason] :
       {std::pair<std::string, std::string>{"http://127.0.0.1:1", "Couldn't connect to server"},
        {"http://no-such-host.invalid", "Could not resolve host: no-such-host.invalid"}}) {
    std::optional<ApiResult<AuthorizeResponse>> r;
    const auto lines = stderr_lines_of([&] {
      r = rt::block_on(request_authorization(BackendAccess{origin, client}, "ch", "google", "dev"));
    });
    // The error shown to the user names the full URL, query included.
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(api_error_to_string(r->error()),
              "Failed to reach backend: error sending request for url (" + origin +
                  "/sensors/v1/auth/authorize" + query + ")");
    // Exactly one log line is written, starting with the method and the URL without its query and
    // containing the reason.
    ASSERT_EQ(lines.size(), 1u) << origin;
    EXPECT_TRUE(lines[0].starts_with("GET " + origin + "/sensors/v1/auth/authorize failed: "))
        << lines[0];
    EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
    // The query carries the challenge and the device id, and the log line must not contain it.
    EXPECT_EQ(lines[0].find(query), std::string::npos) << "the query stays out of the log";
  }
}

// A certificate the client refuses: nothing is sent, the user sees the Part's text and standard
// error names the reason, as for a company proxy that re-signs TLS with its own authority.
TEST(SigninApiTls, ARefusedCertificateIsNamed) {
  // A fresh CA for this test, from which the refused certificates are taken.
  const TestCa ca = TestCa::make();
  struct Row {
    const char* name;
    std::pair<std::string, std::string> certificate;
    std::string host;
    std::string reason;
  } rows[] = {
      {"self-signed", ca.self_signed(), "localhost",
       "SSL certificate problem: self-signed certificate"},
      {"expired", ca.expired(), "localhost", "SSL certificate problem: certificate has expired"},
      {"another host",
       {ca.cert(), ca.key()},
       "127.0.0.1",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  // The client trusts the CA, so each refusal comes from the certificate itself.
  auto client =
      HttpClient::create({.connect_timeout = 2s, .total_timeout = 2s, .ca_file = ca.ca_file()});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StandIn standin(&ca, 0, row.certificate);
    const std::string origin = "https://" + row.host + ":" + std::to_string(standin.port());
    std::optional<ApiResult<ExchangeCodeResponse>> r;
    const auto lines = stderr_lines_of([&] {
      r = rt::block_on(exchange_code(BackendAccess{origin, client}, "c", "d", "v"));
    });
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(api_error_to_string(r->error()),
              "Failed to reach backend: error sending request for url (" + origin +
                  "/sensors/v1/auth/token)");
    ASSERT_EQ(lines.size(), 1u);
    // The exact log line is the method, the URL and the TLS library's reason.
    EXPECT_EQ(lines[0], "POST " + origin + "/sensors/v1/auth/token failed: " + row.reason);
    EXPECT_TRUE(standin.requests().empty());
  }
}

}  // namespace
}  // namespace quillora
