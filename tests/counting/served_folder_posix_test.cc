// The counter beneath a served folder on Linux: names, links and renames that would lead out of it,
// /proc's magic links, and what may be served at all.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "counting/symbol_counter.h"
#include "platform/served_folder.h"
#include "tests/counting/count_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::Beneath;
using test_support::BeneathCase;

constexpr char inside_text[] = "tree tent rr\n";  // 3 e's
constexpr std::int64_t inside_count = 3;
constexpr char outside_text[] = "eeeee\n";  // a count no file inside has

// A temporary folder holding the served folder `files` with a.txt and sub/b.txt, and beside it the
// files a name must never reach: outside.txt, outside/b.txt and files2/a.txt, whose names start
// as the served folder's does.
class ServedFolderFixture {
 public:
  ServedFolderFixture() : top_(std::filesystem::canonical(dir_.path()).string()) {
    std::filesystem::create_directories(top_ + "/files/sub");
    std::filesystem::create_directories(top_ + "/outside");
    std::filesystem::create_directories(top_ + "/files2");
    dir_.write("files/a.txt", inside_text);
    dir_.write("files/sub/b.txt", inside_text);
    dir_.write("outside.txt", outside_text);
    dir_.write("outside/b.txt", outside_text);
    dir_.write("files2/a.txt", outside_text);
  }

  // The temporary folder's path with no symbolic link in it, as the served folder resolves it.
  const std::string& top() const { return top_; }
  std::string served_path() const { return top_ + "/files"; }
  void link(const std::string& target, const std::string& name_in_files) const {
    std::filesystem::create_symlink(target, served_path() + "/" + name_in_files);
  }

 private:
  test_support::TempDir dir_;
  std::string top_;
};

TEST(ServedFolder, CountsNamesBeneathItAndRefusesEveryWayOut) {
  const ServedFolderFixture fixture;
  const std::string top = fixture.top();
  fixture.link("sub/b.txt", "link_in");
  fixture.link("../outside.txt", "link_out");
  fixture.link(fixture.served_path() + "/a.txt", "absolute_link_in");
  fixture.link("../outside", "folder_out");
  ASSERT_EQ(::mkfifo((fixture.served_path() + "/fifo").c_str(), 0600), 0);
  platform::OpenedServedFolder opened = platform::open_served_folder(fixture.served_path().c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
  EXPECT_EQ(opened.folder->path(), fixture.served_path());

  const std::vector<BeneathCase> cases = {
      {"a.txt", Beneath::counted, inside_count},
      {"sub/b.txt", Beneath::counted, inside_count},
      {"sub/../a.txt", Beneath::counted, inside_count},
      {"link_in", Beneath::counted, inside_count},
      {top + "/files/a.txt", Beneath::counted, inside_count},
      {top + "//files/./sub/b.txt", Beneath::counted, inside_count},
      // Turned away as they are without a served folder.
      {"missing.txt", Beneath::refused},
      {"sub", Beneath::refused},
      {"fifo", Beneath::refused},
      {top + "/files", Beneath::refused},
      {"", Beneath::refused},
      // Ways out.
      {"../outside.txt", Beneath::outside},
      {"sub/../../outside.txt", Beneath::outside},
      {"../files/a.txt", Beneath::outside},
      {top + "/outside.txt", Beneath::outside},
      {top + "/files2/a.txt", Beneath::outside},
      {top + "/files/../outside.txt", Beneath::outside},
      {"/dev/zero", Beneath::outside},
      {"link_out", Beneath::outside},
      {"absolute_link_in", Beneath::outside},
      {"folder_out/b.txt", Beneath::outside},
      {"/proc/self/root" + top + "/files/a.txt", Beneath::outside},
      {"/proc/self/cwd/a.txt", Beneath::outside},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

// A folder given by a path through a symbolic link (as a systemd service's state folder is, with a
// dynamic user) serves absolute names by that path as well as by its resolved one; a way out by
// either is still refused.
TEST(ServedFolder, TakesAbsoluteNamesByThePathItWasGivenBy) {
  const ServedFolderFixture fixture;
  const std::string top = fixture.top();
  std::filesystem::create_directory_symlink(fixture.served_path(), top + "/files_link");
  platform::OpenedServedFolder opened = platform::open_served_folder((top + "/files_link").c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
  EXPECT_EQ(opened.folder->path(), fixture.served_path());
  const std::vector<BeneathCase> cases = {
      {top + "/files_link/a.txt", Beneath::counted, inside_count},
      {top + "/files/sub/b.txt", Beneath::counted, inside_count},
      {top + "/files_link/../outside.txt", Beneath::outside},
      {top + "/files_link2/a.txt", Beneath::outside},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

// root = / serves every file: absolute names by their own path, relative ones taken in /.
TEST(ServedFolder, ServesEveryFileFromTheTopFolder) {
  const ServedFolderFixture fixture;
  const std::string top = fixture.top();
  platform::OpenedServedFolder opened = platform::open_served_folder("/");
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
  EXPECT_EQ(opened.folder->path(), "/");
  const std::vector<BeneathCase> cases = {
      {fixture.served_path() + "/a.txt", Beneath::counted, inside_count},
      {top + "/outside.txt", Beneath::counted, 5},
      {top + "/files/../outside/b.txt", Beneath::counted, 5},
      {top.substr(1) + "/files2/a.txt", Beneath::counted, 5},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

// /proc's magic links jump to wherever their process is, past any folder: reached through a
// relative name, as here beneath /proc/self, they are not followed.
TEST(ServedFolder, DoesNotFollowMagicLinksBeneathIt) {
  const ServedFolderFixture fixture;
  const std::string a_txt = fixture.served_path() + "/a.txt";
  const int held = ::open(a_txt.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  platform::OpenedServedFolder opened = platform::open_served_folder("/proc/self");
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);

  const std::vector<BeneathCase> cases = {
      {"root" + a_txt, Beneath::refused},
      {"fd/" + std::to_string(held), Beneath::refused},
      {"cwd/" + std::filesystem::relative(a_txt).string(), Beneath::refused},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
  ::close(held);
}

TEST(ServedFolder, IsMadeOnlyOfAnExistingFolder) {
  const ServedFolderFixture fixture;
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {fixture.top() + "/missing", ENOENT},
      {fixture.top() + "/outside.txt", ENOTDIR},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::OpenedServedFolder opened = platform::open_served_folder(c.path.c_str());
    EXPECT_FALSE(opened.folder);
    EXPECT_EQ(opened.error, c.error);
  }
  // A path that names the folder in another way is resolved to the folder's own.
  const platform::OpenedServedFolder opened =
      platform::open_served_folder((fixture.top() + "/outside/../files/sub/..").c_str());
  ASSERT_TRUE(opened.folder);
  EXPECT_EQ(opened.folder->path(), fixture.served_path());
}

// A folder inside is swapped back and forth, by renames, with a link that leads outside, while
// another thread counts a file through it: every answer is the inside file's count or can't-open,
// never the outside file's.
TEST(ServedFolder, ARenameRaceNeverLeadsACountOutside) {
  const ServedFolderFixture fixture;
  const std::string files = fixture.served_path();
  std::filesystem::create_directory_symlink("../outside", files + "/parked_link");
  platform::OpenedServedFolder opened = platform::open_served_folder(files.c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);

  const char* const names[] = {"sub/b.txt", "sub/../sub/b.txt"};
  test_support::expect_no_count_outside_while_swapping(*opened.folder, files, '/', names, 'e',
                                                       inside_count);
}

}  // namespace
