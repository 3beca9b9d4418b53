// Checking the links between the project's Markdown files: every relative link names a file that
// exists, and every #anchor a heading of its file, with anchors made as GitHub makes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace docs_check {

// The anchor GitHub gives a heading whose text (as written after the #s) is `heading`: the text
// as shown (code spans and links give their text), in lower case, with every character but
// letters, digits, '-', '_' and spaces dropped, and each space turned into '-'. Letters beyond
// ASCII are kept as they are, not lowered.
std::string heading_anchor(std::string_view heading);

// A link found in a Markdown text, and the line it starts on (from 1).
struct Link {
  int line = 0;
  std::string target;  // as written: "docs/protocol.md#the-dialogue", "#security"
};

// What a Markdown text holds outside its code blocks and code spans.
struct MarkdownFile {
  std::vector<std::string> anchors;  // of its headings, repeats numbered "-1", "-2" as GitHub does
  std::vector<Link> links;           // inline links and images, and reference definitions
};

MarkdownFile read_markdown(std::string_view text);

// The Markdown files under `root`, as paths relative to it, leaving out folders whose names start
// with '.' and, at the top, those that start with "build" (the build folders).
std::vector<std::filesystem::path> markdown_files(const std::filesystem::path& root);

// Every problem with the relative links of the Markdown files under `root`, one line each:
// "README.md:12: docs/missing.md: no such file". Links with a scheme (https:, mailto:) are not
// followed.
std::vector<std::string> check_links(const std::filesystem::path& root);

}  // namespace docs_check
