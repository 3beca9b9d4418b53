// check_links ROOT: checks the relative links of every Markdown file under ROOT (the project's
// folder), prints each broken one, and exits 1 if there was any.
#include <cstdio>

#include "tests/docs/markdown_links.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_links ROOT\n");
    return 2;
  }
  const std::vector<std::string> problems = docs_check::check_links(argv[1]);
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  const std::size_t files = docs_check::markdown_files(argv[1]).size();
  std::printf("%zu Markdown files, %zu broken links\n", files, problems.size());
  return problems.empty() ? 0 : 1;
}
