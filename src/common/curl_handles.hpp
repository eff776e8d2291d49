#pragma once
// RAII owners of libcurl handles.

#include <curl/curl.h>

#include "common/owned.hpp"

namespace quillora {

using CurlEasyPtr = Owned<CURL, curl_easy_cleanup>;
using CurlMultiPtr = Owned<CURLM, curl_multi_cleanup>;
using CurlSlistPtr = Owned<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = Owned<CURLU, curl_url_cleanup>;
using CurlStringPtr = Owned<char, curl_free>;

// Initialises libcurl unless it is initialised already (thread-safe).
void ensure_curl_global_init();
// Undoes that, with no handle of libcurl left.
void curl_global_release();

}  // namespace quillora
