// How a file name from a client reads on Windows: in the ANSI code page, in which the counter's
// CreateFileA reads it, turned into UTF-8.
#include "platform/file_name_text.h"

#include <windows.h>

namespace platform {

std::optional<std::string> file_name_text(std::string_view name) {
  std::string text;
  if (name.empty()) return text;
  const int size = static_cast<int>(name.size());
  const int wide_size =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), wide_size);
  const int text_size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (text_size <= 0) return std::nullopt;
  text.assign(static_cast<std::size_t>(text_size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, text.data(), text_size, nullptr,
                        nullptr);
  return text;
}

}  // namespace platform
