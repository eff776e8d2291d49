// The strict readers of backend answers and of a JWT payload on arbitrary bytes: no crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64url.hpp"
#include "wire/response_readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quillora::read_authorize_response(body);
  (void)quillora::read_exchange_code_response(body);
  (void)quillora::read_token_response(body);
  if (auto activity = quillora::read_activity_response(body);
      activity && activity->detectedOffice) {
    if (activity->detectedOffice->uuid.size() > size) std::abort();
  }
  (void)quillora::read_exp_claim(body);
  if (auto decoded = quillora::base64url_decode(body)) {
    const std::string_view payload(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    (void)quillora::read_exp_claim(payload);
    if (quillora::base64url_encode(*decoded) != body)
      std::abort();  // decoding accepts only canonical text
  }
  return 0;
}
