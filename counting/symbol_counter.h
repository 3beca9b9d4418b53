// count_symbol: how often one byte occurs in a named file on this machine, read as text.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "counting/reading.h"
#include "platform/file.h"

namespace counting {

inline constexpr std::size_t name_buffer_size = 1024;

// The dialogue's buffer for the zero-terminated file name it hands to count_symbol.
using NameBuffer = std::array<char, name_buffer_size>;

// Why a file got no count but the can't-open reply.
enum class CantOpen : unsigned char {
  not_found,                // no such file, or a part of its path is no folder
  access_denied,            // the server's account may not read it
  outside_served_folder,    // the name leads outside the served folder
  not_a_regular_file,       // a folder, a device, a FIFO, a socket, a name of no local disk
  too_much_generated_data,  // a generated file that yields more than CountSettings allows
  // A shortage that passes, of descriptors (handles) or of memory: not the file's fault.
  no_descriptors,
  no_memory,
  other_error,  // any other failure of the system's
};

// What count_symbol made of a question: the count, or why there is none.
struct CountResult {
  enum class Outcome : unsigned char {
    counted,    // `symbols` is the count
    abandoned,  // the caller's still_wanted answered false: the count was left unfinished
    cant_open,  // `cant_open` says why
  };
  Outcome outcome = Outcome::counted;
  std::int64_t symbols = 0;
  CantOpen cant_open = CantOpen::other_error;
  // For a can't-open that a call of the system's gave: its own number (errno, GetLastError()),
  // for a log line; else 0.
  int system_error = 0;
};

// Counts the bytes equal to `symbol` in the file `name` (zero-terminated, taken as it stands; a
// relative name against the working directory, or in settings.served_folder when there is one),
// read as text (see text_mode.h), on the calling thread and, for a large file, on helper threads
// that are joined before it returns (see range_count.h). On success logs "(Server): file:NAME,
// symbols = COUNT" and returns the count, which is 64-bit so that any file is answered exactly; a
// read error ends the data.
//
// Only regular files are counted: a missing or unreadable file, a directory, a device, a FIFO or
// a socket gets Outcome::cant_open and why, without logging (see platform::open_regular_file for
// what is turned away, and how). So does a generated file (see platform::OpenedFile) that still
// yields data beyond the limits in `settings` (bytes, the calling thread's own CPU time, and time
// on the clock), since no exact count can be given for it.
//
// An open that fails for a shortage of descriptors or of memory (CantOpen::no_descriptors,
// no_memory) is no answer about the file: it is tried again after short pauses for up to
// settings.shortage_wait (see open_through_shortage). A shortage that outlasts the wait gets the
// can't-open reply, with a line that names it: "(Server): file:NAME, no descriptor free" or
// "(Server): file:NAME, memory too short".
//
// With settings.served_folder, every name is opened beneath that folder
// (platform::open_regular_file_beneath): an absolute name only when it starts with the folder's own
// path. A name that leads outside it (`..` climbing out, another absolute name, an absolute
// symbolic link, a link or a folder renamed into a link that leads out) gets
// CantOpen::outside_served_folder, and is logged, so that the log says why: "(Server): file:NAME,
// outside the served folder". (Of the other can't-opens, only a shortage is logged, above.)
//
// A long count asks `still_wanted` (unless it is empty), on the calling thread, about every
// still_wanted_interval bytes, but never once the file has been read whole. When it answers
// false, the count stops soon, is logged as "(Server): file:NAME, count stopped: the client has
// gone" (never with a number, which would read as a finished count), and Outcome::abandoned is
// returned. Besides what still_wanted throws, only std::bad_alloc may leave it: memory too short
// for the log line (the escaped name, a long line).
[[nodiscard]] CountResult count_symbol(const char* name, unsigned char symbol,
                                       const StillWanted& still_wanted = {},
                                       const CountSettings& settings = {});

// What open_through_shortage made: the file (or why there is none), or nothing because the count
// was no longer wanted while it waited.
struct OpenedThroughShortage {
  platform::OpenedFile opened;
  bool abandoned = false;
};

// Opens a file with `open` and, while that fails for a shortage of descriptors or of memory, tries
// again after pauses of first_shortage_pause, twice as long after each try up to
// longest_shortage_pause, until `wait` has passed since the first try. Asks `still_wanted` (unless
// it is empty) before each pause: at its first false it returns `abandoned`. Any other outcome of
// `open` is returned as it came. The open of count_symbol; on its own for tests, which make the
// shortage with a stand-in open.
[[nodiscard]] OpenedThroughShortage open_through_shortage(
    const std::function<platform::OpenedFile()>& open, const StillWanted& still_wanted,
    std::chrono::milliseconds wait);

// The reading part of count_symbol, without the open and the log line: counts `symbol` in the
// regular file open for reading as `file`, whose size was `size_at_open` when it was opened. The
// file's position is expected at its start: read in one piece, the file is read on from there. The
// size plans the reading (whether to split, and where) and tells where the file ends: a read that
// brings less than asked once the file has been read to `size_at_open` is its end, and no read
// follows it (with `size_at_open` 0 the file is read until a read brings nothing). So a file that
// has shrunk since is counted to where it now ends, and one that has grown at least to
// `size_at_open`, and on as far as the reads that reached it brought.
[[nodiscard]] FileCount count_open_file(const platform::File& file, std::uintmax_t size_at_open,
                                        unsigned char symbol, const StillWanted& still_wanted = {},
                                        const CountSettings& settings = {});

}  // namespace counting
