// The AVX-512BW kernel: 256 bytes per step; each comparison yields a 64-bit mask that is counted
// with popcnt. Only the functions marked with the target attribute use AVX-512, and they are
// chosen at run time.
#if defined(__x86_64__)

#include <immintrin.h>

#include "counting/block_scan.h"
#include "counting/text_mode.h"

namespace counting {
namespace {

constexpr std::size_t step_size = 4 * sizeof(__m512i);

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,popcnt")))

AVX512_TARGET inline __m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

AVX512_TARGET inline std::uint64_t ones(__mmask64 mask) {
  return static_cast<std::uint64_t>(_mm_popcnt_u64(mask));
}

// As in the AVX2 kernel, pairs compare each vector for CR and the bytes one further on for LF, so
// a step reads one byte past its end and is taken only when that byte is in the block.
template <bool with_pairs>
AVX512_TARGET BlockScan scan(const unsigned char* data, std::size_t size,
                             unsigned char symbol) noexcept {
  const __m512i want = _mm512_set1_epi8(static_cast<char>(symbol));
  const __m512i end = _mm512_set1_epi8(static_cast<char>(end_of_data));
  const __m512i cr = _mm512_set1_epi8(static_cast<char>(carriage_return));
  const __m512i lf = _mm512_set1_epi8(static_cast<char>(line_feed));

  std::uint64_t symbols = 0;
  std::uint64_t pairs = 0;
  std::size_t done = 0;
  for (; size - done > step_size; done += step_size) {
    const unsigned char* p = data + done;
    const __m512i v0 = load(p), v1 = load(p + 64), v2 = load(p + 128), v3 = load(p + 192);
    const __mmask64 ends = _mm512_cmpeq_epi8_mask(v0, end) | _mm512_cmpeq_epi8_mask(v1, end) |
                           _mm512_cmpeq_epi8_mask(v2, end) | _mm512_cmpeq_epi8_mask(v3, end);
    if (ends != 0) break;  // the tail below finds exactly where in this step the data ends
    symbols += ones(_mm512_cmpeq_epi8_mask(v0, want)) + ones(_mm512_cmpeq_epi8_mask(v1, want)) +
               ones(_mm512_cmpeq_epi8_mask(v2, want)) + ones(_mm512_cmpeq_epi8_mask(v3, want));
    if constexpr (with_pairs) {
      pairs += ones(_mm512_cmpeq_epi8_mask(v0, cr) & _mm512_cmpeq_epi8_mask(load(p + 1), lf)) +
               ones(_mm512_cmpeq_epi8_mask(v1, cr) & _mm512_cmpeq_epi8_mask(load(p + 65), lf)) +
               ones(_mm512_cmpeq_epi8_mask(v2, cr) & _mm512_cmpeq_epi8_mask(load(p + 129), lf)) +
               ones(_mm512_cmpeq_epi8_mask(v3, cr) & _mm512_cmpeq_epi8_mask(load(p + 193), lf));
    }
  }

  // A pair whose CR is the last byte of the vector part was counted there; the tail counts only
  // pairs that start inside it.
  BlockScan result = scan_portable(data + done, size - done, symbol);
  result.text_length += done;
  result.symbols += symbols;
  result.cr_lf_pairs += pairs;
  return result;
}

}  // namespace

BlockScan scan_avx512bw(const unsigned char* data, std::size_t size,
                        unsigned char symbol) noexcept {
  return symbol == carriage_return ? scan<true>(data, size, symbol)
                                   : scan<false>(data, size, symbol);
}

}  // namespace counting

#endif  // __x86_64__
