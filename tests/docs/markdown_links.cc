// Reading Markdown just far enough to find its headings and links, and checking the links.
#include "tests/docs/markdown_links.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace docs_check {
namespace {

std::size_t indentation(std::string_view line) {
  return std::min(line.find_first_not_of(' '), line.size());
}

// `text` without the blanks (and a CR) at either end.
std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
}

// A fence that opens or closes a fenced code block: ``` or ~~~, indented at most three spaces.
bool is_fence(std::string_view line) {
  const std::size_t indent = indentation(line);
  if (indent > 3) return false;
  const std::string_view rest = line.substr(indent);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// `text` with its code spans removed: what is between backticks is no link, and shows as it is.
std::string without_code_spans(std::string_view text, bool keep_contents) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('`', at);
    if (open == std::string_view::npos) break;
    const std::size_t run = std::min(text.find_first_not_of('`', open), text.size()) - open;
    const std::string ticks(run, '`');
    const std::size_t close = text.find(ticks, open + run);
    if (close == std::string_view::npos) break;
    result.append(text.substr(at, open - at));
    if (keep_contents) result.append(text.substr(open + run, close - open - run));
    at = close + run;
  }
  result.append(text.substr(at));
  return result;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// The text of an ATX heading ("## Text ##"), or nullopt for any other line.
std::optional<std::string_view> atx_heading(std::string_view line) {
  const std::size_t indent = indentation(line);
  if (indent > 3) return std::nullopt;
  line.remove_prefix(indent);
  const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
  if (level == 0 || level > 6 || (level < line.size() && line[level] != ' ')) return std::nullopt;
  std::string_view text = trimmed(line.substr(level));
  // A closing run of #s goes, when a space stands before it.
  const std::size_t hashes_start = text.find_last_not_of('#') + 1;
  if (hashes_start < text.size() && (hashes_start == 0 || text[hashes_start - 1] == ' ')) {
    text = text.substr(0, hashes_start);
  }
  return trimmed(text);
}

// A setext heading's underline: === or --- alone on its line.
bool is_setext_underline(std::string_view line) {
  const std::size_t indent = indentation(line);
  if (indent > 3 || indent == line.size()) return false;
  const std::string_view rest = trimmed(line);
  return !rest.empty() && rest.find_first_not_of(rest[0]) == std::string_view::npos &&
         (rest[0] == '=' || rest[0] == '-');
}

// The code point that starts at `text[at]` in UTF-8, and its length; a stray byte stands for
// itself.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  if (byte < 0x80 || at + length > text.size()) return {byte, 1};
  char32_t code_point = byte & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {code_point, length};
}

// Punctuation and symbols beyond ASCII, which anchors drop: those of Latin-1 (¡ to ¿, ×, ÷) and
// the blocks from General Punctuation (dashes, quotes) to Miscellaneous Symbols and Arrows.
bool is_punctuation_beyond_ascii(char32_t code_point) {
  return (code_point >= 0xA0 && code_point <= 0xBF) || code_point == 0xD7 || code_point == 0xF7 ||
         (code_point >= 0x2000 && code_point <= 0x2BFF) ||
         (code_point >= 0x3000 && code_point <= 0x303F);
}

// An inline link or image, [text](target) or ![alt](target), found in a text.
struct InlineLink {
  std::size_t start = 0;  // of its '['
  std::size_t end = 0;    // just after its ')'
  std::string_view text;
  std::string_view target;  // without the <> it may be written in, and without its title
};

// The inline links of `text`, in order. A link's text may run over the lines of one paragraph,
// not over a blank line, and holds no brackets of its own.
std::vector<InlineLink> inline_links(std::string_view text) {
  std::vector<InlineLink> links;
  for (std::size_t open = text.find('['); open != std::string_view::npos;
       open = text.find('[', open + 1)) {
    const std::size_t close = text.find_first_of("[]", open + 1);
    if (close == std::string_view::npos || text[close] != ']') continue;
    const std::string_view link_text = text.substr(open + 1, close - open - 1);
    if (link_text.find("\n\n") != std::string_view::npos) continue;
    if (close + 1 >= text.size() || text[close + 1] != '(') continue;
    const std::size_t end = text.find(')', close + 2);
    if (end == std::string_view::npos) continue;
    std::string_view target = trimmed(text.substr(close + 2, end - close - 2));
    target = target.substr(0, std::min(target.find_first_of(" \t\n"), target.size()));
    if (target.starts_with('<') && target.ends_with('>'))
      target = target.substr(1, target.size() - 2);
    links.push_back({open, end + 1, link_text, target});
    open = end;
  }
  return links;
}

// The target of a reference definition, "[label]: target", or nullopt for any other line.
std::optional<std::string_view> reference_definition(std::string_view line) {
  if (indentation(line) > 3) return std::nullopt;
  line = trimmed(line);
  const std::size_t label_end = line.find("]:");
  if (!line.starts_with('[') || label_end == std::string_view::npos || label_end < 2) {
    return std::nullopt;
  }
  std::string_view target = trimmed(line.substr(label_end + 2));
  target = target.substr(0, std::min(target.find_first_of(" \t"), target.size()));
  if (target.starts_with('<') && target.ends_with('>'))
    target = target.substr(1, target.size() - 2);
  return target;
}

// Whether `target` leaves the project: a scheme ("https:", "mailto:") or a host ("//host/").
bool has_scheme(std::string_view target) {
  if (target.starts_with("//")) return true;
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(target[0]))) {
    return false;
  }
  return std::all_of(
      target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
      });
}

std::string percent_decoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      result += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// `written` as it shows: a link or image gives its text, a code span its contents.
std::string shown_text(std::string_view written) {
  const std::string plain = without_code_spans(written, true);
  std::string shown;
  std::size_t at = 0;
  for (const InlineLink& link : inline_links(plain)) {
    const bool image = link.start > 0 && plain[link.start - 1] == '!';
    shown.append(plain, at, link.start - at - (image ? 1 : 0));
    shown.append(link.text);
    at = link.end;
  }
  return shown.append(plain, at);
}

}  // namespace

std::string heading_anchor(std::string_view heading) {
  const std::string shown = shown_text(heading);
  std::string anchor;
  for (std::size_t at = 0; at < shown.size();) {
    const auto [code_point, length] = decode(shown, at);
    const char c = shown[at];
    if (code_point >= 0x80) {
      if (!is_punctuation_beyond_ascii(code_point)) anchor.append(shown, at, length);
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ') {
      anchor += '-';
    }
    at += length;
  }
  return anchor;
}

MarkdownFile read_markdown(std::string_view text) {
  MarkdownFile file;
  // Anchors given so far, each with the number its last repeat took.
  std::map<std::string, int> given;
  const auto add_heading = [&](std::string_view heading) {
    const std::string anchor = heading_anchor(heading);
    std::string unique = anchor;
    while (given.contains(unique)) unique = anchor + "-" + std::to_string(++given[anchor]);
    given[unique] = 0;
    file.anchors.push_back(unique);
  };

  // The text outside code blocks, line for line (code lines left empty), for the links.
  std::string prose;
  bool in_fence = false;
  bool previous_blank = true;
  bool previous_code = false;
  int line_number = 0;
  std::string_view previous_paragraph_line;  // the line a setext underline would make a heading
  for (const std::string_view line : lines_of(text)) {
    const bool blank = trimmed(line).empty();
    bool code = false;
    if (is_fence(line)) {
      in_fence = !in_fence;
      code = true;
    } else if (in_fence ||
               (!blank && indentation(line) >= 4 && (previous_blank || previous_code))) {
      code = true;
    }
    if (!code && !blank) {
      if (const auto heading = atx_heading(line)) {
        add_heading(*heading);
        previous_paragraph_line = {};
      } else if (!previous_paragraph_line.empty() && is_setext_underline(line)) {
        add_heading(trimmed(previous_paragraph_line));
        previous_paragraph_line = {};
      } else {
        previous_paragraph_line = line.find('|') == std::string_view::npos ? line : "";
      }
    }
    if (blank || code) previous_paragraph_line = {};
    previous_blank = blank;
    previous_code = code && !blank;
    ++line_number;
    if (!code) {
      const std::string shown = without_code_spans(line, false);
      if (const auto target = reference_definition(shown)) {
        file.links.push_back({line_number, std::string(*target)});
      }
      prose += shown;
    }
    prose += '\n';
  }

  const auto line_at = [&prose](std::ptrdiff_t position) {
    return 1 + static_cast<int>(std::count(prose.begin(), prose.begin() + position, '\n'));
  };
  for (const InlineLink& link : inline_links(prose)) {
    file.links.push_back(
        {line_at(static_cast<std::ptrdiff_t>(link.start)), std::string(link.target)});
  }
  std::stable_sort(file.links.begin(), file.links.end(),
                   [](const Link& a, const Link& b) { return a.line < b.line; });
  return file;
}

std::vector<std::filesystem::path> markdown_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  namespace fs = std::filesystem;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
    const std::string name = entry->path().filename().string();
    if (entry->is_directory() &&
        (name.starts_with('.') || (entry.depth() == 0 && name.starts_with("build")))) {
      entry.disable_recursion_pending();
    } else if (entry->is_regular_file() && entry->path().extension() == ".md") {
      files.push_back(fs::relative(entry->path(), root));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> check_links(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path full_root = fs::weakly_canonical(root);
  std::map<fs::path, MarkdownFile> read;  // by full path
  const auto markdown_at = [&read](const fs::path& path) -> const MarkdownFile& {
    auto found = read.find(path);
    if (found == read.end()) found = read.emplace(path, read_markdown(read_whole(path))).first;
    return found->second;
  };

  std::vector<std::string> problems;
  for (const fs::path& relative : markdown_files(full_root)) {
    const fs::path path = full_root / relative;
    for (const Link& link : markdown_at(path).links) {
      const std::string where =
          relative.generic_string() + ":" + std::to_string(link.line) + ": " + link.target + ": ";
      if (link.target.empty()) {
        problems.push_back(where + "an empty link");
        continue;
      }
      if (has_scheme(link.target)) continue;
      const std::size_t hash = link.target.find('#');
      const std::string file_part = percent_decoded(link.target.substr(0, hash));
      const std::string anchor =
          hash == std::string::npos ? "" : percent_decoded(link.target.substr(hash + 1));
      if (file_part.starts_with('/')) {
        problems.push_back(where + "not relative to the file that links");
        continue;
      }
      const fs::path target =
          file_part.empty() ? path : fs::weakly_canonical(path.parent_path() / file_part);
      const fs::path inside = target.lexically_relative(full_root);
      if (inside.empty() || *inside.begin() == "..") {
        problems.push_back(where + "outside the project");
      } else if (!fs::exists(target)) {
        problems.push_back(where + "no such file");
      } else if (hash == std::string::npos) {
        continue;
      } else if (target.extension() != ".md" || !fs::is_regular_file(target)) {
        problems.push_back(where + "an anchor into a file that is not Markdown");
      } else {
        const std::vector<std::string>& anchors = markdown_at(target).anchors;
        if (std::find(anchors.begin(), anchors.end(), anchor) == anchors.end()) {
          problems.push_back(where + "no heading " + inside.generic_string() + "#" + anchor);
        }
      }
    }
  }
  return problems;
}

}  // namespace docs_check
