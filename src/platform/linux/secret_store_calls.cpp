#include "platform/linux/secret_store_calls.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <thread>
#include <utility>

#include "gnome/session_bus.hpp"

namespace quillora::platform::keyring {

namespace {

constexpr const char* kSecretService = "org.freedesktop.secrets";

GMainContext* keyring_context() {
  static GMainContext* context = [] {
    GMainContext* made = g_main_context_new();
    std::thread([made] {
      pthread_setname_np(pthread_self(), "keyring");
      g_main_context_push_thread_default(made);
      GMainLoop* loop = g_main_loop_new(made, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return made;
  }();
  return context;
}

Error timed_out_error(bool at_prompt, milliseconds bound) {
  if (at_prompt)
    return {Kind::Locked, fmt::format("the keyring's unlock prompt was not answered within {}",
                                      bound_text(bound))};
  return {Kind::NoStorageAccess,
          fmt::format("the keyring did not answer within {}", bound_text(bound))};
}

}  // namespace

std::string bound_text(milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{} s", bound.count() / 1000);
  return fmt::format("{} ms", bound.count());
}

void post(std::function<void()> work) {
  g_main_context_invoke_full(
      keyring_context(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Call::report(std::expected<void, Error> result) {
  if (done_ran_) return;
  done_ran_ = true;
  stop_timer();
  if (on_done) std::exchange(on_done, nullptr)(std::move(result));
  if (after) std::exchange(after, nullptr)();
}

void Call::stop_timer() {
  if (!timer_) return;
  g_source_destroy(timer_);
  g_source_unref(timer_);
  timer_ = nullptr;
}

int Call::on_timer(void* data) {
  if (auto call = static_cast<std::weak_ptr<Call>*>(data)->lock()) {
    g_source_unref(std::exchange(call->timer_, nullptr));
    call->fail(timed_out_error(call->at_prompt_, call->bound_));
  }
  return G_SOURCE_REMOVE;
}

void Call::arm(milliseconds limit, const std::shared_ptr<Call>& self) {
  if (limit <= milliseconds::zero()) return;
  bound_ = limit;
  timer_ = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer_, on_timer, new std::weak_ptr<Call>(self),
                        [](gpointer data) { delete static_cast<std::weak_ptr<Call>*>(data); });
  g_source_attach(timer_, keyring_context());
}

void CallsInFlight::add(const CallRef& call) {
  std::erase_if(calls_, [](const std::weak_ptr<Call>& weak) {
    auto held = weak.lock();
    return !held || held->finished();
  });
  calls_.push_back(call);
}

void CallsInFlight::fail_all(const Error& error) {
  for (auto& weak : std::exchange(calls_, {}))
    if (auto call = weak.lock()) call->fail(error);
}

void ChangeQueue::add(const CallRef& call, std::function<void()> start) {
  call->after = [this] {
    running_ = false;
    next();
  };
  waiting_.push_back(std::move(start));
  if (!running_) next();
}

void ChangeQueue::next() {
  if (waiting_.empty()) return;
  running_ = true;
  auto start = std::move(waiting_.front());
  waiting_.pop_front();
  start();
}

void ServiceWatch::start(std::function<void()> appeared, std::function<void()> vanished) {
  if (started_) return;
  started_ = true;
  appeared_ = std::move(appeared);
  vanished_ = std::move(vanished);
  // Called on the keyring thread, so the watch reports on its context. No auto-start: the
  // watch only notices a keyring that someone (a check of ours included) has started.
  if (auto bus = shared_session_bus())
    g_bus_watch_name_on_connection(bus.get(), kSecretService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_appeared, on_vanished, this, nullptr);
  else
    g_bus_watch_name(G_BUS_TYPE_SESSION, kSecretService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                     on_appeared, on_vanished, this, nullptr);
}

void ServiceWatch::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<ServiceWatch*>(data);
  if (std::exchange(self->owner_, Owner::Present) == Owner::Absent && self->appeared_)
    self->appeared_();
}

void ServiceWatch::on_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<ServiceWatch*>(data);
  if (std::exchange(self->owner_, Owner::Absent) == Owner::Present && self->vanished_)
    self->vanished_();
}

}  // namespace quillora::platform::keyring
