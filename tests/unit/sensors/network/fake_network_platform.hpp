/*
 * Provides the platform's network tables and change subscriptions for tests. Every table read goes
 * through one lock-guarded helper, which logs the read's name and then returns either a copy of
 * the configured rows or an error string if that table's fail flag is set. Subscriptions can be
 * made directly or through a Wi-Fi client, and both kinds land in one map under increasing ids.
 * Each returned handle erases its own entry when destroyed, so live_subscriptions counts the
 * handles still held. Tests set the error fields before the code under test subscribes, then call
 * fire or fire_wifi to run matching callbacks under the same mutex that guards the tables.
 */
#pragma once
// A network platform of plain tables for tests, with subscriptions that the test fires.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "platform/network.hpp"

namespace quillora::testing {

// A default-constructed value has every table empty and readable, which yields no connections at
// all.
struct FakeTables {
  std::vector<RouteRow> routes_v4, routes_v6;
  std::vector<LinkRow> links;
  std::vector<Ipv4AddressRow> addresses;
  std::vector<NeighborRow> neighbors_v4, neighbors_v6;
  std::vector<WifiRow> wifi;
  // Tables that fail to read.
  bool fail_routes_v4 = false, fail_routes_v6 = false, fail_links = false, fail_addresses = false,
       fail_neighbors_v4 = false, fail_neighbors_v6 = false, fail_wifi = false;
};

class FakeNetworkPlatform : public NetworkPlatform {
 public:
  using Key = std::tuple<NetworkChangeKind, AddressFamily>;

  // A default argument gives a platform where every read succeeds with no rows.
  explicit FakeNetworkPlatform(FakeTables tables = {}) : tables_(std::move(tables)) {}

  // Each later read sees the new tables, while a read already holding the lock finishes on the old
  // ones; one collection's separate reads can still straddle a swap.
  void set_tables(FakeTables tables) {
    std::lock_guard lock(mutex_);
    tables_ = std::move(tables);
  }
  // Registration failures: the errno each subscription returns.
  std::map<Key, int> subscribe_errors;
  // When set, open_wifi_client fails with this value and creates no Client, so wifi_client_open
  // stays false.
  std::optional<int> wifi_open_error;
  // When set, register_events on an open client fails with this value, and the client stays open
  // until its owner drops it.
  std::optional<int> wifi_register_error;

  // Every read of any table, so tests can see what a collection touched.
  std::vector<std::string> reads() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can inspect it while other threads keep appending.
    return reads_;
  }
  // Counts every routes call for either family, including failing ones, since it is bumped before
  // the table is looked at; one refresh reading V4 and V6 adds 2.
  int route_reads() const { return route_reads_.load(); }
  std::size_t live_subscriptions() const {
    std::lock_guard lock(mutex_);
    return callbacks_.size();
  }
  // The counter rises in Client's constructor and falls in its destructor, so this is true while
  // any client object exists.
  bool wifi_client_open() const { return wifi_clients_.load() > 0; }

  // Calls the callback of every live subscription of the kind (as the listener thread would).
  void fire(NetworkChangeKind kind, AddressFamily family) {
    // Wi-Fi entries are stored as Routes/V4, so the wifi flag is what keeps a Routes/V4 fire from
    // reaching them.
    fire_where([&](const Sub& s) { return !s.wifi && s.kind == kind && s.family == family; });
  }
  void fire_wifi() {
    // Selects by the wifi flag alone and ignores the placeholder kind and family stored with it.
    fire_where([](const Sub& s) { return s.wifi; });
  }

  std::expected<std::vector<RouteRow>, std::string> routes(AddressFamily f) override {
    ++route_reads_;
    // Any family other than V4 reads the V6 table.
    if (f == AddressFamily::V4)
      return read("routes4", [](FakeTables& t) {
        return std::pair{t.fail_routes_v4, t.routes_v4};
      });
    return read("routes6", [](FakeTables& t) { return std::pair{t.fail_routes_v6, t.routes_v6}; });
  }
  std::expected<std::vector<LinkRow>, std::string> links() override {
    return read("links", [](FakeTables& t) { return std::pair{t.fail_links, t.links}; });
  }
  std::expected<std::vector<Ipv4AddressRow>, std::string> ipv4_addresses() override {
    return read("addresses", [](FakeTables& t) {
      return std::pair{t.fail_addresses, t.addresses};
    });
  }
  std::expected<std::vector<NeighborRow>, std::string> neighbors(AddressFamily f) override {
    if (f == AddressFamily::V4)
      return read("neighbors4", [](FakeTables& t) {
        return std::pair{t.fail_neighbors_v4, t.neighbors_v4};
      });
    return read("neighbors6", [](FakeTables& t) {
      return std::pair{t.fail_neighbors_v6, t.neighbors_v6};
    });
  }
  std::expected<std::vector<WifiRow>, std::string> wifi_connections() override {
    return read("wifi", [](FakeTables& t) { return std::pair{t.fail_wifi, t.wifi}; });
  }

  std::expected<std::unique_ptr<NetworkSubscription>, int> subscribe(
      NetworkChangeKind kind, AddressFamily family, NetworkChangeCallback callback) override {
    // A configured error for the exact kind and family pair returns before anything is stored, so
    // a failed registration leaves no entry.
    if (auto it = subscribe_errors.find({kind, family}); it != subscribe_errors.end())
      return std::unexpected(it->second);
    return add(Sub{kind, family, false, std::move(callback)});
  }

  std::expected<std::unique_ptr<WifiEventClient>, int> open_wifi_client() override {
    if (wifi_open_error) return std::unexpected(*wifi_open_error);
    // The Client keeps a reference to this platform, so the platform must outlive every client and
    // subscription it hands out.
    return std::make_unique<Client>(*this);
  }

 private:
  struct Sub {
    NetworkChangeKind kind;
    AddressFamily family;
    bool wifi;
    NetworkChangeCallback callback;
  };
  // Erasing under the platform mutex makes destruction wait for a fire in progress; once the
  // destructor returns, that callback can no longer run.
  class Subscription : public NetworkSubscription {
   public:
    Subscription(FakeNetworkPlatform& p, int id) : p_(p), id_(id) {}
    ~Subscription() override {
      std::lock_guard lock(p_.mutex_);
      p_.callbacks_.erase(id_);
    }

   private:
    FakeNetworkPlatform& p_;
    int id_;
  };
  class Client : public WifiEventClient {
   public:
    explicit Client(FakeNetworkPlatform& p) : p_(p) { ++p_.wifi_clients_; }
    ~Client() override { --p_.wifi_clients_; }
    std::expected<std::unique_ptr<NetworkSubscription>, int> register_events(
        NetworkChangeCallback callback) override {
      if (p_.wifi_register_error) return std::unexpected(*p_.wifi_register_error);
      // Kind and family are only filled in; fire_wifi picks the entry by its wifi flag.
      return p_.add(Sub{NetworkChangeKind::Routes, AddressFamily::V4, true, std::move(callback)});
    }

   private:
    FakeNetworkPlatform& p_;
  };

  // Ids come from a pre-incremented counter, so the first is 1 and none is reused within one
  // platform after handles are dropped.
  std::unique_ptr<NetworkSubscription> add(Sub sub) {
    std::lock_guard lock(mutex_);
    callbacks_.emplace(++next_id_, std::move(sub));
    return std::make_unique<Subscription>(*this, next_id_);
  }
  template <class Pred>
  void fire_where(Pred pred) {
    // Under the lock, like the real listener: a dropped subscription never runs afterwards.
    std::lock_guard lock(mutex_);
    // Callbacks run with the mutex held, so they must not call anything on this platform that
    // takes it.
    for (auto& [id, sub] : callbacks_)
      if (pred(sub)) sub.callback();
  }
  // The result type is the second member of the picker's pair, so each table keeps its own row
  // type; the name is logged before the fail flag is checked, so failed reads still show in
  // reads().
  template <class Pick>
  auto read(const char* name, Pick pick)
      -> std::expected<decltype(pick(std::declval<FakeTables&>()).second), std::string> {
    std::lock_guard lock(mutex_);
    reads_.emplace_back(name);
    // The pair built by the picker holds copies of the rows, so the returned vector shares nothing
    // with tables_ once the lock is released.
    auto [fail, rows] = pick(tables_);
    // The error text is the read name plus " unreadable", for example "links unreadable".
    if (fail) return std::unexpected(std::string(name) + " unreadable");
    return rows;
  }

  // Mutable so the const accessors can lock; it guards tables_, reads_, callbacks_ and next_id_.
  mutable std::mutex mutex_;
  FakeTables tables_;
  std::vector<std::string> reads_;
  std::atomic<int> route_reads_{0};
  std::atomic<int> wifi_clients_{0};
  // Ordered by id, so fire runs callbacks in registration order.
  std::map<int, Sub> callbacks_;
  int next_id_ = 0;
};

}  // namespace quillora::testing
