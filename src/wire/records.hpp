/*
 * Plain records that response_readers fills from backend JSON. detectedOffice is empty when the
 * backend sent null, or sent no such key.
 */
#pragma once
// Records of the backend's wire format.

#include <optional>
#include <string>

namespace quillora {

struct DetectedOffice {
  std::string uuid;
  std::string name;
  bool operator==(const DetectedOffice&) const = default;
};

struct AuthorizeResponse {
  std::string authUrl;
};

struct ExchangeCodeResponse {
  std::string refreshToken;
};

struct TokenResponse {
  std::string accessToken;
};

struct ActivityResponse {
  std::optional<DetectedOffice> detectedOffice;
};

}  // namespace quillora
