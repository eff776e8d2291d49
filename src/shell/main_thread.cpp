#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace quillora::shell {

// Queued work that never ran is answered with a broken promise when it is destroyed, so a
// thread blocked on it wakes up with an error instead of hanging.
struct MainThread::State {
  std::atomic<bool> closed{false};
};

namespace {

struct Job {
  std::function<void()> work;
  std::shared_ptr<MainThread::State> state;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (!job->state->closed.load()) job->work();
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

MainThread::MainThread() : id_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

void MainThread::post(std::function<void()> work) const {
  if (state_->closed.load()) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, new Job{std::move(work), state_}, free_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void MainThread::invoke(std::function<void()> work) const {
  if (is_current()) {
    work();
    return;
  }
  post(std::move(work));
}

void MainThread::close() const { state_->closed.store(true); }

bool MainThread::closed() const { return state_->closed.load(); }

}  // namespace quillora::shell
