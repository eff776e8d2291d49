/*
 * A headless shell whose one background thread runs queued work in FIFO order and stands in for
 * the main thread. `emit` records each event with a rising sequence number, then queues one call
 * per matching listener onto that thread. One mutex guards all recorded state, and one condition
 * variable wakes both that thread and `wait_for_events`. Tests inspect the recorded events, calls,
 * URLs and tray, flip the `fail_*` flags to make single calls return errors, and use
 * `after_window_lookup` to run work between a lookup and a creation.
 */
#pragma once
// A headless stand-in for the window shell: managed state, an event bus that records every
// emitted event, a serial "main thread", and windows, tray and opener calls that are recorded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app_shell/app_handle.hpp"

namespace quillora::testing {

class FakeShell : public AppShell {
 public:
  // `main_` is the last member declared, so the mutex, queue and every other member are already
  // built when the thread starts `run_main`.
  FakeShell() : main_([this] { run_main(); }) {}
  // The thread returns only once the queue is empty, so work still queued at destruction runs
  // before `join` returns.
  ~FakeShell() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    main_.join();
  }

  StateRegistry& states() override { return states_; }

  // Handlers are copied out under the lock and queued after it is released, because
  // `run_on_main_thread` takes the same non-recursive mutex. An `unlisten` after `emit` does not
  // cancel calls already queued.
  void emit(const std::string& event, const RawJson& payload) override {
    std::vector<std::pair<EventId, EventHandler>> targets;
    EventRecord record;
    {
      std::lock_guard lock(mutex_);
      // Sequence numbers are pre-incremented, so the first event gets 1.
      record = EventRecord{event, ++next_event_, payload.text};
      emitted_.push_back(record);
      for (auto& [id, l] : listeners_)
        if (l.first == event) targets.emplace_back(id, l.second);
    }
    // Wakes `wait_for_events` callers so they recount.
    cv_.notify_all();
    // Listeners are visited in ascending id order (map order), so they are called in the order
    // they subscribed, each as its own queued item.
    for (auto& [id, handler] : targets) run_on_main_thread([handler, record] { handler(record); });
  }

  // Ids start at 1 and are never reused, even after `unlisten`.
  EventId listen(const std::string& event, EventHandler handler) override {
    std::lock_guard lock(mutex_);
    listeners_[++next_listener_] = {event, std::move(handler)};
    return next_listener_;
  }
  void unlisten(EventId id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  void run_on_main_thread(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }

  bool has_window(const std::string& label) override {
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      found = windows_.contains(label);
    }
    // The hook runs after the lock is released, so it may call `create_window` itself to model a
    // competing request between lookup and creation.
    if (after_window_lookup) after_window_lookup();
    return found;
  }
  Status create_window(const WindowConfig& config) override {
    std::lock_guard lock(mutex_);
    // The refusal flag is checked before the duplicate check, and neither failure is added to
    // `calls_`.
    if (fail_window_create) return std::unexpected(std::string("window creation refused"));
    if (windows_.contains(config.label))  // as the real shell refuses it
      return std::unexpected("a window labelled " + config.label + " already exists");
    windows_[config.label] = config;
    calls_.push_back("create_window:" + config.label);
    return {};
  }
  // Neither call checks that a window with that label exists.
  Status show_window(const std::string& label) override { return record("show_window:" + label); }
  Status focus_window(const std::string& label) override { return record("focus_window:" + label); }
  Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    // The URL is recorded before the failure flag is checked, so refused opens still show up in
    // `opened_urls`.
    opened_urls_.push_back(url);
    if (fail_open_url) return std::unexpected(std::string("no handler for url"));
    return {};
  }

  // Answered at once, on the calling thread.
  void close_notifications(std::function<void(const Status&)> done) override {
    // A default `Status` is success; it becomes an error only when the flag is set.
    Status answer;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(is_main_thread() ? "close_notifications" : "close_notifications:off-main");
      if (fail_close_notifications)
        answer = std::unexpected(std::string("notification server gone"));
    }
    // `done` runs after the lock is released, so the callback may call back into the shell.
    done(answer);
  }

  Status create_tray(TrayConfig config) override {
    std::lock_guard lock(mutex_);
    // A second `create_tray` replaces the first; only one tray is held.
    tray_ = std::move(config);
    calls_.push_back("create_tray:" + tray_->id);
    return {};
  }
  bool has_tray(const std::string& id) override {
    std::lock_guard lock(mutex_);
    return tray_ && tray_->id == id;
  }
  // The id argument is ignored; the held tray, if any, is updated, and the call is recorded even
  // when there is none.
  Status set_tray_menu(const std::string&, Menu menu) override {
    std::lock_guard lock(mutex_);
    if (fail_tray_menu) return std::unexpected(std::string("menu entry refused"));
    if (tray_) tray_->menu = std::move(menu);
    calls_.push_back("set_tray_menu");
    return {};
  }
  Status set_tray_icon(const std::string&, Image icon) override {
    std::lock_guard lock(mutex_);
    if (fail_tray_icon) return std::unexpected(std::string("icon file not written"));
    if (tray_) tray_->icon = std::move(icon);
    calls_.push_back("set_tray_icon");
    return {};
  }
  Status set_tray_tooltip(const std::string&, const std::string& tooltip) override {
    std::lock_guard lock(mutex_);
    if (tray_) tray_->tooltip = tooltip;
    calls_.push_back("set_tray_tooltip");
    return {};
  }

  // --- inspection for tests ---
  std::vector<EventRecord> events(const std::string& name = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<EventRecord> out;
    for (auto& e : emitted_)
      if (name.empty() || e.event == name) out.push_back(e);
    return out;
  }
  // Waits until at least `count` events named `name` were emitted.
  bool wait_for_events(const std::string& name, std::size_t count,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every notify, including those from `run_on_main_thread`, which
    // do not add events.
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (auto& e : emitted_) n += e.event == name;
      return n >= count;
    });
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  std::optional<TrayConfig> tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
  }
  // Runs every queued main-thread item and waits until the queue is empty.
  void drain_main() {
    // The promise is set only after everything queued before it has run, because the queue is FIFO
    // on a single thread. Calling this from the main thread itself would wait forever.
    std::promise<void> done;
    run_on_main_thread([&] { done.set_value(); });
    done.get_future().wait();
  }

  // True on the fake's serial main thread.
  bool is_main_thread() const { return std::this_thread::get_id() == main_.get_id(); }

  // Set by the test; each is read under the lock when its call runs.
  bool fail_window_create = false;
  bool fail_open_url = false;
  bool fail_close_notifications = false;
  bool fail_tray_menu = false;
  bool fail_tray_icon = false;
  // Runs after every window lookup, where a competing request could slip in.
  std::function<void()> after_window_lookup;

 private:
  Status record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return {};
  }
  // The lock is dropped around each item so that work can call `emit` or `run_on_main_thread`
  // without deadlock and other threads can keep queuing.
  void run_main() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Reached with an empty queue only when `stopping_` is set.
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  StateRegistry states_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<EventRecord> emitted_;
  // Maps each listener id to its event name and handler; ordered by id.
  std::map<EventId, std::pair<std::string, EventHandler>> listeners_;
  std::map<std::string, WindowConfig> windows_;
  std::vector<std::string> calls_;
  std::vector<std::string> opened_urls_;
  std::optional<TrayConfig> tray_;
  EventId next_listener_ = 0;
  std::uint64_t next_event_ = 0;
  std::thread main_;
};

// A fake shell and a handle onto it, for tests.
struct FakeApp {
  // `shell` is declared before `handle`, so it exists when the handle is built from it.
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  AppHandle handle{shell};
};

}  // namespace quillora::testing
