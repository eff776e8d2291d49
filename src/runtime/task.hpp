#pragma once
// The coroutine type every asynchronous piece of the program is written in.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace quillora::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using Clock = std::chrono::steady_clock;

}  // namespace quillora::rt
