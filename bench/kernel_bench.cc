// Bytes per second of each scan kernel this CPU runs, on text without an end-of-data byte: on a
// block the size the counter reads (it stays in the CPU's cache) and on one far larger than any
// cache (main memory's speed). Counting CR also counts the CR LF pairs, the slowest case.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "counting/block_scan.h"
#include "counting/reading.h"

namespace {

std::vector<unsigned char> sample_text(std::size_t size) {
  std::mt19937 random(7);
  const std::string alphabet = "etaoin shrdlu,.\r\n0123456789ETAOIN";
  std::vector<unsigned char> text(size);
  for (unsigned char& c : text)
    c = static_cast<unsigned char>(alphabet[random() % alphabet.size()]);
  return text;
}

void scan(benchmark::State& state, const counting::ScanKernel& kernel, unsigned char symbol) {
  if (!kernel.runs_here()) {
    state.SkipWithError("this CPU can't run the kernel");
    return;
  }
  const auto text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kernel.scan(text.data(), text.size(), symbol));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const int registered = [] {
  for (const counting::ScanKernel& kernel : counting::all_scan_kernels()) {
    for (const auto& [label, symbol] : {std::pair{"e", 'e'}, std::pair{"CR", '\r'}}) {
      const std::string name = "scan/" + std::string(kernel.name) + "/" + label;
      benchmark::RegisterBenchmark(name.c_str(), scan, kernel, static_cast<unsigned char>(symbol))
          ->Arg(static_cast<std::int64_t>(counting::large_block_size))
          ->Arg(256 << 20);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
