// The link check: anchors made as GitHub makes them, links found outside code only, and each kind
// of broken link reported, in a small folder of Markdown files.
#include "tests/docs/markdown_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Holds the Markdown link check to exact results at three levels: the anchor of one heading, what
// is read out of one text, and the problems found in a whole folder. The first two work on strings
// in memory. The folder tests write their files into a temporary directory and compare the
// complete list of problems, so one report too many fails just as one too few does.
TEST(HeadingAnchor, IsMadeAsGitHubMakesIt) {
  struct Case {
    const char* heading;
    const char* anchor;
  };
  const Case cases[] = {
      {"Quick start", "quick-start"},
      {"Wait bounds and limits", "wait-bounds-and-limits"},
      {"The `programs` preset", "the-programs-preset"},
      {"symbol-server(8) and C++20", "symbol-server8-and-c20"},
      {"What's new? (2.0)", "whats-new-20"},
      {"snake_case and kebab-case", "snake_case-and-kebab-case"},
      {"Protocol — in full", "protocol--in-full"},
      {"Server → client", "server--client"},
      {"[Links](other.md) show their text", "links-show-their-text"},
      {"Two  spaces", "two--spaces"},
      {"Кириллица stays", "Кириллица-stays"},
  };
  // A dropped character leaves the spaces around it, and each space gives its own hyphen:
  // "Protocol — in full" loses the dash, keeps two spaces and so gets "--". Runs of hyphens must
  // not be merged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(docs_check::heading_anchor(c.heading), c.anchor);
  }
}

TEST(ReadMarkdown, FindsHeadingsAndLinksOutsideCode) {
  const docs_check::MarkdownFile file = docs_check::read_markdown(
      "# Title #\n"
      "Text with [a link](a.md) and ![an image](i.png \"title\") and `[code](no.md)`.\n"
      "\n"
      "## Notes\n"
      "A [link whose text\n"
      "runs over a line](b.md#notes).\n"
      "\n"
      "    [indented code](no.md)\n"
      "\n"
      "```\n"
      "# not a heading\n"
      "[fenced code](no.md)\n"
      "```\n"
      "## Notes\n"
      "Setext heading\n"
      "--------------\n"
      "| a | b |\n"
      "|---|---|\n"
      "[ref]: <c.md#x>\n"
      "#hashtag is no heading; ####### neither\n");
  // The closing # of the first title is not part of its text, and the second "Notes" gets "-1".
  // The |---|---| row must not make a heading of the table row above it, while the dashes under
  // "Setext heading" do.
  EXPECT_EQ(file.anchors,
            (std::vector<std::string>{"title", "notes", "notes-1", "setext-heading"}));
  std::vector<std::string> targets;
  std::vector<int> lines;
  for (const docs_check::Link& link : file.links) {
    targets.push_back(link.target);
    lines.push_back(link.line);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"a.md", "i.png", "b.md#notes", "c.md#x"}));
  EXPECT_EQ(lines, (std::vector<int>{2, 2, 5, 19}));
}

TEST(CheckLinks, PassesLinksThatHold) {
  test_support::TempDir dir;
  dir.write("README.md",
            "# Project\n[guide](docs/guide.md), [part](docs/guide.md#part-two), [top](#project),\n"
            "[licence](LICENSE), [folder](docs/), [web](https://example.org/x.md#y),\n"
            "[mail](mailto:a@example.org), [spaced](docs/a%20b.md)\n");
  std::filesystem::create_directory(dir.file("docs"));
  dir.write("docs/guide.md", "# Guide\n## Part two\nBack to the [README](../README.md#project).\n");
  dir.write("docs/a b.md", "# A B\n");
  dir.write("LICENSE", "MIT\n");
  // Build folders and hidden ones are not the project's own documents.
  std::filesystem::create_directory(dir.file("build"));
  dir.write("build/notes.md", "[gone](nowhere.md)\n");
  std::filesystem::create_directory(dir.file(".git"));
  dir.write(".git/notes.md", "[gone](nowhere.md)\n");
  EXPECT_EQ(docs_check::check_links(dir.path()), std::vector<std::string>{});
  // The three are README.md, docs/guide.md and docs/a b.md; the last is linked as a%20b.md, so the
  // check has to decode the target before it looks for the file.
  EXPECT_EQ(docs_check::markdown_files(dir.path()).size(), 3u);
}

// Each link breaks one rule while the rest of it holds: docs/guide.md and main.cc exist, so what
// is reported is the anchor or the leading slash, not a missing file.
TEST(CheckLinks, ReportsEachBrokenLinkWithItsPlace) {
  test_support::TempDir dir;
  dir.write("README.md",
            "# Project\n"
            "[missing](docs/missing.md)\n"
            "[bad anchor](docs/guide.md#part-three)\n"
            "[own bad anchor](#nothing)\n"
            "[anchor into code](main.cc#L1)\n"
            "[rooted](/docs/guide.md)\n"
            "[outside](../elsewhere.md)\n"
            "[empty]()\n");
  std::filesystem::create_directory(dir.file("docs"));
  dir.write("docs/guide.md", "# Guide\n## Part two\n");
  dir.write("main.cc", "int main() {}\n");
  EXPECT_EQ(docs_check::check_links(dir.path()),
            (std::vector<std::string>{
                "README.md:2: docs/missing.md: no such file",
                "README.md:3: docs/guide.md#part-three: no heading docs/guide.md#part-three",
                "README.md:4: #nothing: no heading README.md#nothing",
                "README.md:5: main.cc#L1: an anchor into a file that is not Markdown",
                "README.md:6: /docs/guide.md: not relative to the file that links",
                "README.md:7: ../elsewhere.md: outside the project",
                "README.md:8: : an empty link",
            }));
}

}  // namespace
