// One pass over a block of raw file bytes: where the data ends, how often the symbol occurs before
// that, and how many CR LF pairs lie there. Several kernels give the same answer at different
// speeds; the fastest one this CPU can run is chosen once, at run time, so one binary serves any
// x86-64 (and the portable kernel any other CPU).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace counting {

struct BlockScan {
  // Bytes before the first end-of-data byte (0x1A), or the block's size when it holds none.
  std::size_t text_length = 0;
  // Bytes equal to the symbol among those first `text_length` bytes.
  std::uint64_t symbols = 0;
  // Positions i with i + 1 < text_length, byte i a CR and byte i + 1 an LF. Only counted when the
  // symbol is CR, the one symbol whose reading depends on its neighbour; 0 otherwise.
  std::uint64_t cr_lf_pairs = 0;
};

using ScanFunction = BlockScan (*)(const unsigned char* data, std::size_t size,
                                   unsigned char symbol) noexcept;

struct ScanKernel {
  std::string_view name;
  ScanFunction scan;
  bool (*runs_here)() noexcept;  // whether this CPU (and its OS) can execute the kernel
};

// Every kernel built into the program, fastest first. The last one, "portable", runs anywhere.
std::span<const ScanKernel> all_scan_kernels() noexcept;

// The fastest kernel that runs here, chosen on first use.
const ScanKernel& fastest_scan_kernel() noexcept;

// The kernels, each in its own file so that only it is compiled for its instruction set.
BlockScan scan_portable(const unsigned char* data, std::size_t size, unsigned char symbol) noexcept;
BlockScan scan_avx2(const unsigned char* data, std::size_t size, unsigned char symbol) noexcept;
BlockScan scan_avx512bw(const unsigned char* data, std::size_t size, unsigned char symbol) noexcept;

}  // namespace counting
