#include "common/url.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

// Each row as a browser's URL reads it; an empty href is a failure.
struct Row {
  std::string input;
  std::string href;
  std::string hostname;
  std::string pathname;
  std::string search;
};

TEST(Url, ReadsAsTheUrlStandardDoes) {
  const std::vector<Row> rows{
      // Non-special schemes keep an opaque host as written and may have none at all.
      {"quillora-desktop://au%74h/callback?code=x", "quillora-desktop://au%74h/callback?code=x",
       "au%74h", "/callback", "?code=x"},
      {"QUILLORA-DESKTOP://AUTH/callback", "quillora-desktop://AUTH/callback", "AUTH", "/callback",
       ""},
      {"quillora-desktop:auth/callback?code=x", "quillora-desktop:auth/callback?code=x", "",
       "auth/callback", "?code=x"},
      {"quillora-desktop:///auth/callback", "quillora-desktop:///auth/callback", "",
       "/auth/callback", ""},
      {"quillora-desktop://auth/x/../callback", "quillora-desktop://auth/callback", "auth",
       "/callback", ""},
      {"quillora-desktop://u:p:q@auth:8/a", "quillora-desktop://u:p%3Aq@auth:8/a", "auth", "/a",
       ""},
      {"foo://a@b@c/", "foo://a%40b@c/", "c", "/", ""},
      {"foo:/.//p", "foo:/.//p", "", "//p", ""},
      // A lone "%" stays; DEL, controls, blanks and non-ASCII are percent-encoded per component.
      {"quillora-desktop://auth/callback?error_description=quota at 100%",
       "quillora-desktop://auth/callback?error_description=quota%20at%20100%", "auth", "/callback",
       "?error_description=quota%20at%20100%"},
      {"foo://h/\x7F?\x7F#\x7F", "foo://h/%7F?%7F#%7F", "h", "/%7F", "?%7F"},
      {"foo://h/a'`{}^?'`{}^#'`{}^", "foo://h/a'%60%7B%7D^?'`{}^#'%60{}^", "h", "/a'%60%7B%7D^",
       "?'`{}^"},
      {"http://h/?'\"<>", "http://h/?%27%22%3C%3E", "h", "/", "?%27%22%3C%3E"},
      {"foo:caf\xC3\xA9 \x01?", "foo:caf%C3%A9 %01?", "", "caf%C3%A9 %01", ""},
      {"foo://h/\xFF", "foo://h/%EF%BF%BD", "h", "/%EF%BF%BD", ""},
      // Special schemes: lower-cased domains, backslashes, default ports, dot segments.
      {"HTTP://EX%41mple.COM:80\\a\\.\\%2E/b", "http://example.com/a/b", "example.com", "/a/b", ""},
      {"HTTP://h/a/.%2e\\b", "http://h/b", "h", "/b", ""},
      {"https:example.com:0443/", "https://example.com/", "example.com", "/", ""},
      {"ws://h:65535", "ws://h:65535/", "h", "/", ""},
      {"file:///C|/a/../..", "file:///C:/", "", "/C:/", ""},
      {"file://LOCALHOST/x", "file:///x", "", "/x", ""},
      {"file:c:\\x", "file:///c:/x", "", "/c:/x", ""},
      // Hosts: IPv4 in its many spellings, IPv6 compressed, and the failures.
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "/", ""},
      {"http://0177.0.0.1./", "http://127.0.0.1/", "127.0.0.1", "/", ""},
      {"http://4294967295/", "http://255.255.255.255/", "255.255.255.255", "/", ""},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "[1:0:0:2::3]", "/", ""},
      {"foo://[::FFFF:1.2.3.4]/", "foo://[::ffff:102:304]/", "[::ffff:102:304]", "/", ""},
      {"http://4294967296/", "", "", "", ""},
      {"http://1.2.3.4.5/", "", "", "", ""},
      {"http://a.1/", "", "", "", ""},
      {"http://[1::2::3]/", "", "", "", ""},
      {"http://[::1.2.3]/", "", "", "", ""},
      {"foo://[::1/", "", "", "", ""},
      {"foo://a b/", "", "", "", ""},
      {"foo://h\\a/b", "", "", "", ""},
      {"http://a%25b/", "", "", "", ""},
      {"http://:80/", "", "", "", ""},
      {"http:///", "", "", "", ""},
      {"http://u@/", "", "", "", ""},
      {"http://h:65536/", "", "", "", ""},
      {"http://h:8a/", "", "", "", ""},
      {"auth/callback", "", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& row : rows) {
    const auto url = parse_url(row.input);
    const std::string shown =
        nlohmann::json(row.input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (row.href.empty()) {
      EXPECT_FALSE(url.has_value()) << shown << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << shown << ": " << url.error();
    EXPECT_EQ(url->href(), row.href) << shown;
    EXPECT_EQ(url->hostname(), row.hostname) << shown;
    EXPECT_EQ(url->pathname(), row.pathname) << shown;
    EXPECT_EQ(url->search(), row.search) << shown;
  }
}

TEST(Url, SpecialHostsThatNeedIdnaAreRefusedByName) {
  for (const char* input : {"http://b\xC3\xBC"
                            "cher.de/",
                            "http://xn--nxasmq6b/", "https://ex%C3%A9/", "ws://a.XN--b/"}) {
    const auto url = parse_url(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error(), kUrlNeedsIdna) << input;
  }
  // Opaque hosts never go through IDNA.
  EXPECT_EQ(parse_url("foo://b\xC3\xBC"
                      "cher/")
                .value()
                .hostname(),
            "b%C3%BCcher");
}

}  // namespace
}  // namespace quillora
