// Costs of the run time's basic operations: channel hand-off, select, wake-up, spawn and abort.

#include <benchmark/benchmark.h>

#include <thread>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/time.hpp"
#include "runtime/watch.hpp"

namespace quillora::rt {
namespace {

// Values queued up front, then received by one task (no waiting).
void BM_ChannelRecvQueued(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<int>();
    for (int i = 0; i < n; ++i) tx.send(i);
    { auto gone = std::move(tx); }
    block_on([](UnboundedReceiver<int>& r) -> Task<void> {
      while (auto v = co_await r.recv()) benchmark::DoNotOptimize(*v);
    }(rx));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelRecvQueued)->Arg(10000)->UseRealTime();

// A plain thread sends while a task receives, so most receives park and get woken.
void BM_ChannelCrossThread(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<int>();
    auto consumer = spawn([](UnboundedReceiver<int> r) -> Task<void> {
      while (auto v = co_await r.recv()) benchmark::DoNotOptimize(*v);
    }(std::move(rx)));
    std::thread sender([s = std::move(tx), n]() mutable {
      for (int i = 0; i < n; ++i) s.send(i);
      auto gone = std::move(s);
    });
    sender.join();
    consumer.wait_for(std::chrono::seconds(30));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ChannelCrossThread)->Arg(10000)->UseRealTime();

// select over a watch, a channel and two timers with the channel ready, then take the value.
void BM_SelectReady(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = unbounded_channel<int>();
    auto [wtx, wrx] = watch_channel<int>(0);
    for (int i = 0; i < n; ++i) tx.send(i);
    Deadline unarmed;
    Interval slow(std::chrono::hours(1), MissedTicks::Delay);
    slow.reset();
    block_on([](UnboundedReceiver<int>& r, WatchReceiver<int>& w, Deadline& d, Interval& iv,
                int count) -> Task<void> {
      for (int i = 0; i < count; ++i) {
        auto chosen = co_await select(SelectOrder::Fair, w, r, d, iv);
        benchmark::DoNotOptimize(chosen);
        benchmark::DoNotOptimize(r.try_recv());
      }
    }(rx, wrx, unarmed, slow, n));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SelectReady)->Arg(10000)->UseRealTime();

// Round trip through two watches between two tasks: each step is one park and one wake-up.
void BM_WatchPingPong(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [ping_tx, ping_rx] = watch_channel<int>(0);
    auto [pong_tx, pong_rx] = watch_channel<int>(0);
    auto echo = spawn([](WatchReceiver<int> in, WatchSender<int> out) -> Task<void> {
      while (co_await in.changed()) out.send(in.borrow_and_update());
    }(ping_rx, std::move(pong_tx)));
    block_on([](WatchSender<int>& out, WatchReceiver<int>& in, int count) -> Task<void> {
      for (int i = 1; i <= count; ++i) {
        out.send(i);
        while (in.borrow_and_update() != i) (void)co_await in.changed();
      }
    }(ping_tx, pong_rx, n));
    echo.abort();
    echo.wait_for(std::chrono::seconds(30));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WatchPingPong)->Arg(2000)->UseRealTime();

// Spawning a sleeping task and aborting it, until it has ended.
void BM_SpawnAndAbort(benchmark::State& state) {
  for (auto _ : state) {
    auto task = spawn(sleep_for(std::chrono::hours(1)));
    task.abort();
    task.wait_for(std::chrono::seconds(30));
  }
}
BENCHMARK(BM_SpawnAndAbort)->UseRealTime();

}  // namespace
}  // namespace quillora::rt

BENCHMARK_MAIN();
