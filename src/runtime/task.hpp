#pragma once
// The coroutine type every asynchronous piece of the program is written in.

#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace quillora::rt {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using Clock = std::chrono::steady_clock;

// Thrown at a wait point of an aborted task. Not a std::exception, so that a handler for
// ordinary failures (`catch (const std::exception&)`) does not swallow the abort.
struct Aborted {};

}  // namespace quillora::rt
