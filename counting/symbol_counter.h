// count_symbol: how often one byte occurs in a named file on this machine, read as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace counting {

inline constexpr std::size_t name_buffer_size = 1024;

// Carries the zero-terminated file name to count_symbol and, when the file can't be opened, the
// can't-open text back. Owned by the caller's dialogue.
using NameBuffer = std::array<char, name_buffer_size>;

// Returned by count_symbol when the file can't be opened.
inline constexpr std::int64_t cant_open = -1;

// Returned by count_symbol when the caller's still_wanted answered false and the count was left
// unfinished.
inline constexpr std::int64_t count_abandoned = -2;

// Asked by count_symbol, on the counting thread, whether the count is still wanted (typically:
// whether the client that asked is still connected). Answers true to go on.
using StillWanted = std::function<bool()>;

// count_symbol asks still_wanted once every this many bytes read. One call costs next to nothing
// against copying this much from the file, and a count that is no longer wanted reads at most this
// much more: about a millisecond's work on a file that reads from memory.
inline constexpr std::size_t still_wanted_interval = 4 * 1024 * 1024;

// Files up to this size are read into a block on the counting thread's stack: a small file costs
// one read() for its bytes and one for the end, and no allocation. The block is kept small so that
// the dialogue's stack stays shallow: pages touched deep in a thread's stack are handed back to the
// system when the thread ends, which costs every connection a flush of the CPUs' address caches.
inline constexpr std::size_t small_block_size = 4 * 1024;

// Larger files are read in blocks of up to this size (no larger than the file), allocated for the
// count and released after it. Large enough that the cost of each read() call is small against
// the copy, small enough that the block is still in the CPU's cache when the kernel scans it
// after the copy.
inline constexpr std::size_t large_block_size = 256 * 1024;

// Counts the bytes equal to `symbol` in the file named by `name_buffer` (taken as it stands; a
// relative name against the working directory), read as text (see text_mode.h). On success logs
// "(Server): file:NAME, symbols = COUNT" and returns the count, which is 64-bit so that any file
// is answered exactly. Only regular files are counted: a missing or unreadable file, a directory,
// a device, a FIFO or a socket leaves "(Server)Can't open NAME!" in `name_buffer` and returns
// cant_open, without logging and without opening anything but a regular file for reading (so no
// driver's open or close runs, and a FIFO's writer waiting for a reader is not woken). The open of
// a regular file waits only where the system makes every reader wait: while another program's
// write lease on the file is being broken (at most /proc/sys/fs/lease-break-time). A read error
// ends the data.
//
// Some files read for much longer than their size says: /proc/self/pagemap has size 0 and reads as
// hundreds of GiB. So that a count nobody waits for any more can be stopped, count_symbol calls
// `still_wanted` between two blocks each time another still_wanted_interval bytes have been read:
// never before the first still_wanted_interval bytes (a smaller file is never asked about), and
// never when `still_wanted` is empty. When it answers false, the count stops there: the log line
// is written as for a finished count, with the count so far, and count_abandoned is returned.
std::int64_t count_symbol(NameBuffer& name_buffer, unsigned char symbol,
                          const StillWanted& still_wanted = {});

}  // namespace counting
