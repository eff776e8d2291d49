// The one-shot thread on which the context is built. A plain pthread, because the stack size
// must be set (std::thread cannot).

#include <pthread.h>

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/owned.hpp"
#include "package/context.hpp"

namespace quillora {
namespace {

// Shared between the caller and the thread. body runs on the thread and its return value is left
// in result, which stays empty if body throws.
struct Job {
  std::function<AppContext()> body;
  std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    // Catching here turns any exception from body into an empty result instead of letting it leave
    // the thread entry function.
    job->result = job->body();
  } catch (...) {
    job->result.reset();  // the thread ended abnormally; the joiner reports it
  }
  return nullptr;
}

ContextThreadError cannot_start(int code) {
  return {ContextThreadFailure::CannotStart,
          std::string(kContextThreadStartError) + std::system_category().message(code)};
}

}  // namespace

// A stack_size that pthread_attr_setstacksize rejects comes back as CannotStart, as do init and
// create errors, with the system's message for the error code.
std::expected<AppContext, ContextThreadError> run_context_thread(std::function<AppContext()> body,
                                                                 std::size_t stack_size) {
  pthread_attr_t attr_storage;
  if (int rc = pthread_attr_init(&attr_storage); rc != 0) return std::unexpected(cannot_start(rc));
  Owned<pthread_attr_t, pthread_attr_destroy> attr(&attr_storage);
  if (int rc = pthread_attr_setstacksize(attr.get(), stack_size); rc != 0) {
    return std::unexpected(cannot_start(rc));
  }
  // job lives in this stack frame. Its address is valid for the thread only because pthread_join
  // below waits for the thread before the frame ends.
  Job job{std::move(body), std::nullopt};
  pthread_t thread{};
  if (int rc = pthread_create(&thread, attr.get(), context_thread_main, &job); rc != 0) {
    return std::unexpected(cannot_start(rc));
  }
  // A failed join and a body that threw both report EndedAbnormally.
  if (int rc = pthread_join(thread, nullptr); rc != 0 || !job.result) {
    return std::unexpected(ContextThreadError{ContextThreadFailure::EndedAbnormally,
                                              std::string(kContextBuildFailed)});
  }
  return std::move(*job.result);
}

std::expected<AppContext, ContextThreadError> build_context_on_thread(AssetTable assets,
                                                                      std::size_t stack_size) {
  // The lambda is mutable so it can move its own captured copy of assets into the generated
  // builder.
  return run_context_thread(
      [assets]() mutable { return run_generated_context_thread(std::move(assets)); }, stack_size);
}

AppContext build_context_or_exit(AssetTable assets) {
  auto context = build_context_on_thread(std::move(assets));
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().message.c_str());
    // Any failure prints its message to stderr and ends the process with status 101.
    std::exit(101);
  }
  return std::move(*context);
}

}  // namespace quillora
