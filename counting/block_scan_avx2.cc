// The AVX2 kernel: 128 bytes per step, looking for the end-of-data byte and the symbol together.
// Only the functions marked with the target attribute use AVX2, and they are chosen at run time.
#if defined(__x86_64__)

#include <immintrin.h>

#include "counting/block_scan.h"
#include "counting/text_mode.h"

namespace counting {
namespace {

constexpr std::size_t step_size = 4 * sizeof(__m256i);
// Each byte lane of a step count grows by at most 4 per step, so the lanes are summed into
// 64-bit totals after at most 63 steps, before any lane could pass 255.
constexpr std::size_t steps_per_sum = 63;

__attribute__((target("avx2"))) inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline std::uint64_t sum_lanes(__m256i totals) {
  return static_cast<std::uint64_t>(_mm256_extract_epi64(totals, 0)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(totals, 1)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(totals, 2)) +
         static_cast<std::uint64_t>(_mm256_extract_epi64(totals, 3));
}

// The pairs are found by comparing each vector for CR and the same bytes one further on for LF,
// so a step reads one byte past its end and is taken only when that byte is in the block.
template <bool with_pairs>
__attribute__((target("avx2"))) BlockScan scan(const unsigned char* data, std::size_t size,
                                               unsigned char symbol) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi8(static_cast<char>(symbol));
  const __m256i end = _mm256_set1_epi8(static_cast<char>(end_of_data));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(carriage_return));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(line_feed));

  __m256i symbol_totals = zero;
  __m256i pair_totals = zero;
  std::size_t done = 0;
  bool end_ahead = false;
  while (!end_ahead && size - done > step_size) {
    std::size_t steps = (size - done - 1) / step_size;
    if (steps > steps_per_sum) steps = steps_per_sum;
    __m256i symbol_lanes = zero;  // each lane counts down by one (0xFF) per match
    __m256i pair_lanes = zero;
    for (; steps > 0; --steps, done += step_size) {
      const unsigned char* p = data + done;
      const __m256i v0 = load(p), v1 = load(p + 32), v2 = load(p + 64), v3 = load(p + 96);
      const __m256i ends =
          _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, end), _mm256_cmpeq_epi8(v1, end)),
                          _mm256_or_si256(_mm256_cmpeq_epi8(v2, end), _mm256_cmpeq_epi8(v3, end)));
      if (!_mm256_testz_si256(ends, ends)) {
        end_ahead = true;  // the tail below finds exactly where in this step the data ends
        break;
      }
      symbol_lanes = _mm256_sub_epi8(symbol_lanes, _mm256_cmpeq_epi8(v0, want));
      symbol_lanes = _mm256_sub_epi8(symbol_lanes, _mm256_cmpeq_epi8(v1, want));
      symbol_lanes = _mm256_sub_epi8(symbol_lanes, _mm256_cmpeq_epi8(v2, want));
      symbol_lanes = _mm256_sub_epi8(symbol_lanes, _mm256_cmpeq_epi8(v3, want));
      if constexpr (with_pairs) {
        const __m256i n0 = load(p + 1), n1 = load(p + 33), n2 = load(p + 65), n3 = load(p + 97);
        pair_lanes = _mm256_sub_epi8(
            pair_lanes, _mm256_and_si256(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(n0, lf)));
        pair_lanes = _mm256_sub_epi8(
            pair_lanes, _mm256_and_si256(_mm256_cmpeq_epi8(v1, cr), _mm256_cmpeq_epi8(n1, lf)));
        pair_lanes = _mm256_sub_epi8(
            pair_lanes, _mm256_and_si256(_mm256_cmpeq_epi8(v2, cr), _mm256_cmpeq_epi8(n2, lf)));
        pair_lanes = _mm256_sub_epi8(
            pair_lanes, _mm256_and_si256(_mm256_cmpeq_epi8(v3, cr), _mm256_cmpeq_epi8(n3, lf)));
      }
    }
    symbol_totals = _mm256_add_epi64(symbol_totals, _mm256_sad_epu8(symbol_lanes, zero));
    if constexpr (with_pairs) {
      pair_totals = _mm256_add_epi64(pair_totals, _mm256_sad_epu8(pair_lanes, zero));
    }
  }

  // A pair whose CR is the last byte of the vector part was counted there (its LF was looked at
  // one byte on); the tail counts only pairs that start inside it.
  BlockScan result = scan_portable(data + done, size - done, symbol);
  result.text_length += done;
  result.symbols += sum_lanes(symbol_totals);
  result.cr_lf_pairs += sum_lanes(pair_totals);
  return result;
}

}  // namespace

BlockScan scan_avx2(const unsigned char* data, std::size_t size, unsigned char symbol) noexcept {
  return symbol == carriage_return ? scan<true>(data, size, symbol)
                                   : scan<false>(data, size, symbol);
}

}  // namespace counting

#endif  // __x86_64__
