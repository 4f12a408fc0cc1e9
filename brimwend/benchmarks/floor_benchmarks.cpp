// Per shape, the machine's floors for a pass (its weights read once, its
// multiply-adds at the FMA peak), on one thread and shared with the
// library's workers, two or all; and the hand-off itself, an empty run on
// 2, 4, 8 and all threads of the pool, beside the machine's own floor: two
// threads that only spin, passing a counter back and forth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmark_shapes.h"
#include "core/aligned_floats.h"
#include "core/platform.h"
#include "cpu/worker_pool.h"
#include "machine_floors.h"
#include "model/network.h"
#include "shape_fixtures.h"

namespace brimwend::benchmarks {
namespace {

std::size_t weight_count(const BenchmarkShape &shape) {
  std::size_t count = 0;
  for (std::size_t l = 1; l < shape.widths.size(); ++l) {
    count += std::size_t(shape.widths[l - 1]) * std::size_t(shape.widths[l]);
  }
  return count;
}

std::size_t round_up(std::size_t count, std::size_t step) { return (count + step - 1) / step * step; }

struct Shared {
  const float *values;
  std::size_t count;  // per chunk
  float result[WorkerPool::kMaxThreads];
};

void read_chunk(void *context, std::size_t, std::size_t chunk) {
  Shared &shared = *static_cast<Shared *>(context);
  shared.result[chunk] = read_floats(shared.values + chunk * shared.count, shared.count);
}

void fma_chunk(void *context, std::size_t, std::size_t chunk) {
  Shared &shared = *static_cast<Shared *>(context);
  shared.result[chunk] = multiply_adds(shared.count);
}

// `chunk` over `threads` equal parts of the work, on the pool's threads.
template <typename Chunk>
void on_threads(benchmark::State &state, Shared shared, Chunk chunk, std::size_t threads) {
  WorkerPool &pool = WorkerPool::shared();
  pool.prepare(threads);
  std::lock_guard<std::mutex> owner(pool.owner());
  for (auto _ : state) {
    pool.run(chunk, &shared, 0, threads, threads);
    benchmark::DoNotOptimize(shared.result);
  }
}

// The weights are held as the library holds its own (aligned_floats.h), on
// huge pages where it gets them, so that the floor reads memory as a pass does.
void weights_read(benchmark::State &state, const BenchmarkShape &shape, std::size_t threads) {
  const AlignedFloats weights(round_up(weight_count(shape), 128 * threads), 1.0f);
  if (threads == 1) {
    for (auto _ : state) benchmark::DoNotOptimize(read_floats(weights.data(), weights.size()));
  } else {
    on_threads(state, Shared{weights.data(), weights.size() / threads, {}}, &read_chunk, threads);
  }
}

// The floor of a pass as the plan runs it: each layer's weights read in
// place, in as many equal slices as the plan gives the layer threads, one
// run (one sync) a layer, as a pass has.
struct LayerSlices {
  const float *weights;
  std::size_t count;  // per slice, the last one taking the rest
  std::size_t total;
  float result[WorkerPool::kMaxThreads];
};

void read_slice(void *context, std::size_t, std::size_t slice) {
  LayerSlices &layer = *static_cast<LayerSlices *>(context);
  const std::size_t first = slice * layer.count;
  layer.result[slice] = read_floats(layer.weights + first, std::min(layer.count, layer.total - first));
}

void weights_read_by_layer(benchmark::State &state, const BenchmarkShape &shape) {
  const Network network(testing::relu_network(shape.widths), benchmark_shapes().recipe.seed, 0);
  std::vector<LayerSlices> layers;
  for (std::size_t l = 0; l < network.layers().size(); ++l) {
    const AlignedFloats &weights = network.layers()[l].weights;
    const std::size_t threads = network.cpu_plan().layers[l].one_row_threads;
    layers.push_back({weights.data(), round_up(weights.size(), 16 * threads) / threads,
                      weights.size(), {}});
  }
  WorkerPool &pool = WorkerPool::shared();
  std::lock_guard<std::mutex> owner(pool.owner());
  for (auto _ : state) {
    for (std::size_t l = 0; l < layers.size(); ++l) {
      const std::size_t threads = network.cpu_plan().layers[l].one_row_threads;
      pool.run(&read_slice, &layers[l], 0, threads, threads);
    }
    benchmark::DoNotOptimize(layers.data());
  }
}

void fma_peak(benchmark::State &state, const BenchmarkShape &shape, std::size_t threads) {
  const std::size_t count = round_up(weight_count(shape), 256 * threads);
  if (threads == 1) {
    for (auto _ : state) benchmark::DoNotOptimize(multiply_adds(count));
  } else {
    on_threads(state, Shared{nullptr, count / threads, {}}, &fma_chunk, threads);
  }
}

// One empty chunk per thread: a run's hand-out, the workers' claims and the
// wait for the last, the sync a layer on that many threads pays.
void empty_chunk(void *, std::size_t, std::size_t) {}

void hand_off(benchmark::State &state, std::size_t threads) {
  WorkerPool &pool = WorkerPool::shared();
  pool.prepare(threads);
  std::lock_guard<std::mutex> owner(pool.owner());
  for (auto _ : state) pool.run(&empty_chunk, nullptr, 0, threads, threads);
}

// The floor under any hand-off: one cache line there and another back, the
// least two cores can exchange.
void bare_round_trip(benchmark::State &state) {
  struct alignas(64) Line {
    std::atomic<int64_t> value{0};
  };
  Line there, back;
  std::thread echo([&] {
    for (int64_t seen = 0;;) {
      int64_t value;
      while ((value = there.value.load(std::memory_order_acquire)) == seen) cpu_relax();
      if (value < 0) return;
      back.value.store(value, std::memory_order_release);
      seen = value;
    }
  });
  int64_t sent = 0;
  for (auto _ : state) {
    there.value.store(++sent, std::memory_order_release);
    while (back.value.load(std::memory_order_acquire) != sent) cpu_relax();
  }
  there.value.store(-1, std::memory_order_release);
  echo.join();
}

}  // namespace

void register_floor_benchmarks(const std::vector<BenchmarkShape> &shapes) {
  const std::size_t all = WorkerPool::shared().size();
  benchmark::RegisterBenchmark("HandOff/RoundTrip", hand_off, std::size_t{2});
  for (std::size_t threads : {std::size_t{4}, std::size_t{8}, all}) {
    if (threads <= all) {
      benchmark::RegisterBenchmark(("HandOff/" + std::to_string(threads) + "Threads").c_str(),
                                   hand_off, threads);
    }
  }
  benchmark::RegisterBenchmark("FloorRoundTrip/TwoSpinningThreads", bare_round_trip);
  for (const BenchmarkShape &shape : shapes) {
    const std::string name = shape.name;
    for (std::size_t threads : {std::size_t{1}, std::size_t{2}, all}) {
      const std::string suffix =
          (threads == 1 ? "OneThread/" : threads == 2 ? "TwoThreads/" : "AllThreads/") + name;
      benchmark::RegisterBenchmark(("FloorWeightsRead" + suffix).c_str(), weights_read, shape,
                                   threads);
      benchmark::RegisterBenchmark(("FloorFmaPeak" + suffix).c_str(), fma_peak, shape, threads);
    }
    benchmark::RegisterBenchmark(("FloorWeightsReadByLayer/" + name).c_str(),
                                 weights_read_by_layer, shape);
  }
}

}  // namespace brimwend::benchmarks
