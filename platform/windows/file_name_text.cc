// How a file name from a client reads in the log on Windows: in the ANSI code page, in which the
// counter's CreateFileA reads it, turned into UTF-8.
#include "platform/escaping.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// `name` read in the ANSI code page, as UTF-8 in `text`; false when some of its bytes are no
// character there (a lead byte without its trail byte, in a code page of double-byte characters).
bool read_in_ansi_code_page(std::string_view name, std::string& text) {
  if (name.empty()) return true;
  const int size = static_cast<int>(name.size());
  const int wide_size =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), wide_size);
  const int text_size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (text_size <= 0) return false;
  text.assign(static_cast<std::size_t>(text_size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), text_size, nullptr,
                        nullptr);
  return true;
}

}  // namespace

std::string escape_file_name(std::string_view name) {
  std::string text;
  if (read_in_ansi_code_page(name, text)) return escape_client_bytes(text);
  // Not text in the code page: ASCII stays as it is (every ANSI code page has it), and each other
  // byte is written as \xNN, never read as UTF-8 it is not. Each piece is the ASCII up to one such
  // byte, which alone is never valid UTF-8, so the escaping sees it next to the ASCII before it.
  std::string escaped;
  std::size_t at = 0;
  while (at < name.size()) {
    std::size_t end = at;
    while (end < name.size() && static_cast<unsigned char>(name[end]) < 0x80) ++end;
    if (end < name.size()) ++end;  // the byte that is not ASCII
    escaped += escape_client_bytes(name.substr(at, end - at));
    at = end;
  }
  return escaped;
}

}  // namespace platform
