#include "runtime/select.hpp"

#include <random>

namespace quillora::rt::detail {

namespace {
std::mt19937_64& generator() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen;
}
}  // namespace

std::size_t choose(SelectOrder order, const bool* ready, std::size_t count) {
  std::size_t ready_count = 0;
  for (std::size_t i = 0; i < count; ++i) ready_count += ready[i] ? 1 : 0;
  if (ready_count == 0) return count;
  std::size_t pick = 0;  // the pick-th ready branch
  if (order == SelectOrder::Fair && ready_count > 1) {
    pick = std::uniform_int_distribution<std::size_t>(0, ready_count - 1)(generator());
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (ready[i] && pick-- == 0) return i;
  }
  return count;
}

void rethrow_branch_error(std::initializer_list<std::exception_ptr> errors) {
  for (const auto& error : errors) {
    if (error && !is_abort(error)) std::rethrow_exception(error);
  }
}

}  // namespace quillora::rt::detail
