// The counter beneath a served folder on Windows: names that would lead out of it in the forms
// Windows reads, links and junctions where the system can make them, and what may be served.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>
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

// A temporary folder holding the served folder `files` with a.txt and sub\b.txt, and beside it the
// files a name must never reach: outside.txt, outside\b.txt and files2\a.txt, whose names start
// as the served folder's does.
class ServedFolderFixture {
 public:
  ServedFolderFixture() : top_(std::filesystem::canonical(dir_.path()).make_preferred().string()) {
    std::filesystem::create_directories(top_ + "\\files\\sub");
    std::filesystem::create_directories(top_ + "\\outside");
    std::filesystem::create_directories(top_ + "\\files2");
    dir_.write("files/a.txt", inside_text);
    dir_.write("files/sub/b.txt", inside_text);
    dir_.write("outside.txt", outside_text);
    dir_.write("outside/b.txt", outside_text);
    dir_.write("files2/a.txt", outside_text);
  }

  // The temporary folder's full name, with backslashes.
  const std::string& top() const { return top_; }
  std::string served_path() const { return top_ + "\\files"; }

 private:
  test_support::TempDir dir_;
  std::string top_;
};

std::string with_forward_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string upper_case(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST(ServedFolder, CountsNamesBeneathItAndRefusesEveryWayOut) {
  const ServedFolderFixture fixture;
  const std::string top = fixture.top();
  const std::string files = fixture.served_path();
  platform::OpenedServedFolder opened = platform::open_served_folder(files.c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);

  const std::vector<BeneathCase> cases = {
      {"a.txt", Beneath::counted, inside_count},
      {"sub\\b.txt", Beneath::counted, inside_count},
      {"sub/b.txt", Beneath::counted, inside_count},
      {"sub\\..\\a.txt", Beneath::counted, inside_count},
      {"a.txt.", Beneath::counted, inside_count},
      {files + "\\a.txt", Beneath::counted, inside_count},
      {with_forward_slashes(files) + "/sub/b.txt", Beneath::counted, inside_count},
      {upper_case(files) + "\\A.TXT", Beneath::counted, inside_count},
      // Turned away as they are without a served folder.
      {"missing.txt", Beneath::refused},
      {"sub", Beneath::refused},
      {"NUL", Beneath::refused},
      {"sub\\COM1.txt", Beneath::refused},
      {"\\\\?\\" + files + "\\a.txt", Beneath::refused},
      {"\\??\\" + files + "\\a.txt", Beneath::refused},
      {"//127.0.0.1/share/a.txt", Beneath::refused},
      // Ways out.
      {"..\\outside.txt", Beneath::outside},
      {"../outside.txt", Beneath::outside},
      {"sub\\..\\..\\outside.txt", Beneath::outside},
      {"..\\files2\\a.txt", Beneath::outside},
      {top + "\\outside.txt", Beneath::outside},
      {top + "\\files2\\a.txt", Beneath::outside},
      {files + "\\..\\outside.txt", Beneath::outside},
      {with_forward_slashes(top) + "/outside.txt", Beneath::outside},
      {"C:/windows/win.ini", Beneath::outside},
      {"C:\\windows\\win.ini", Beneath::outside},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

TEST(ServedFolder, IsMadeOnlyOfAFolderOnALocalDrive) {
  const ServedFolderFixture fixture;
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {fixture.top() + "\\missing", ERROR_FILE_NOT_FOUND},
      {fixture.top() + "\\outside.txt", ERROR_DIRECTORY},
      {"NUL", ERROR_BAD_PATHNAME},
      {"\\\\127.0.0.1\\share", ERROR_BAD_PATHNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::OpenedServedFolder opened = platform::open_served_folder(c.path.c_str());
    EXPECT_FALSE(opened.folder);
    EXPECT_EQ(static_cast<DWORD>(opened.error), c.error)
        << platform::describe_served_folder_error(opened.error);
  }
  // A name of the folder in another form is resolved to its final path.
  const platform::OpenedServedFolder opened = platform::open_served_folder(
      with_forward_slashes(fixture.top() + "\\outside\\..\\files\\sub\\..").c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
  EXPECT_EQ(upper_case(opened.folder->path()), upper_case("\\\\?\\" + fixture.served_path()));
}

// root = C:\ serves every file of the drive: here the temporary folder's drive, its top folder
// named as C:\ is.
TEST(ServedFolder, ServesEveryFileOfADriveFromItsTopFolder) {
  const ServedFolderFixture fixture;
  const std::string top = fixture.top();
  ASSERT_EQ(top.compare(1, 2, ":\\"), 0) << top;
  const platform::OpenedServedFolder opened =
      platform::open_served_folder(top.substr(0, 3).c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
  const std::vector<BeneathCase> cases = {
      {fixture.served_path() + "\\a.txt", Beneath::counted, inside_count},
      {top + "\\outside.txt", Beneath::counted, 5},
      {with_forward_slashes(top + "\\files\\..\\outside\\b.txt"), Beneath::counted, 5},
      {top.substr(3) + "\\files2\\a.txt", Beneath::counted, 5},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

// `path` with each part the file system keeps a short (8.3) name for written as that name.
std::string short_path_of(const std::string& path) {
  std::string short_path(MAX_PATH, '\0');
  const DWORD length = ::GetShortPathNameA(path.c_str(), short_path.data(), MAX_PATH);
  short_path.resize(length < MAX_PATH ? length : 0);
  return short_path;
}

// The short (8.3) name of the last part of `path`.
std::string short_name_of(const std::string& path) {
  const std::string short_path = short_path_of(path);
  return short_path.substr(short_path.find_last_of('\\') + 1);
}

// Names of the served folder and of a folder beside it written, in part or whole, as the short
// (8.3) names the file system keeps for long ones, with the folder named by its long path or by its
// short one.
TEST(ServedFolder, TakesShortNamesAsTheLongNamesTheyStandFor) {
  const test_support::TempDir dir;
  const std::string top = std::filesystem::canonical(dir.path()).make_preferred().string();
  const std::string files = top + "\\served files";
  const std::string sibling = top + "\\served files 2";  // starts as the served folder's name
  std::filesystem::create_directories(files + "\\inner folder");
  std::filesystem::create_directories(sibling);
  dir.write("served files/a.txt", inside_text);
  dir.write("served files/inner folder/b.txt", inside_text);
  dir.write("served files 2/a.txt", outside_text);
  dir.write("outside.txt", outside_text);
  const std::string short_files = short_path_of(files);
  ASSERT_FALSE(short_files.empty()) << "GetShortPathName failed: " << ::GetLastError();
  if (short_name_of(files) == "served files") {
    GTEST_SKIP() << "the file system keeps no short names here (" << short_files << ")";
  }
  const std::string short_sibling = short_path_of(sibling);
  ASSERT_NE(short_name_of(sibling), short_name_of(files));

  // The same answers whichever of its names opened the folder.
  const std::vector<BeneathCase> cases = {
      {"a.txt", Beneath::counted, inside_count},
      {short_name_of(files + "\\inner folder") + "\\b.txt", Beneath::counted, inside_count},
      {"..\\" + short_name_of(files) + "\\a.txt", Beneath::counted, inside_count},
      {files + "\\a.txt", Beneath::counted, inside_count},
      {short_files + "\\a.txt", Beneath::counted, inside_count},
      {top + "\\" + short_name_of(files) + "\\a.txt", Beneath::counted, inside_count},
      {short_path_of(files + "\\inner folder\\b.txt"), Beneath::counted, inside_count},
      {with_forward_slashes(upper_case(short_files)) + "/inner folder/b.txt", Beneath::counted,
       inside_count},
      {short_files + "\\missing.txt", Beneath::refused},  // missing, not outside
      {"..\\" + short_name_of(sibling) + "\\a.txt", Beneath::outside},
      {short_sibling + "\\a.txt", Beneath::outside},
      {top + "\\" + short_name_of(sibling) + "\\a.txt", Beneath::outside},
      {short_files + "\\..\\outside.txt", Beneath::outside},
      {short_path_of(top) + "\\outside.txt", Beneath::outside},
  };
  for (const std::string& root : {files, short_files}) {
    SCOPED_TRACE("served folder " + root);
    platform::OpenedServedFolder opened = platform::open_served_folder(root.c_str());
    ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);
    EXPECT_EQ(upper_case(opened.folder->path()), upper_case("\\\\?\\" + files));
    test_support::expect_beneath(*opened.folder, cases, 'e');
  }
}

// Makes `link` a symbolic link to the folder `target`; false, with the reason in `why`, where the
// system can't (wine 8 answers CreateSymbolicLink without making a link; MinGW's
// std::filesystem makes none at all).
bool make_folder_link(const std::string& target, const std::string& link, std::string& why) {
  const BOOLEAN made = ::CreateSymbolicLinkA(
      link.c_str(), target.c_str(),
      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD error = made ? 0 : ::GetLastError();
  std::error_code ignored;
  if (made && std::filesystem::is_symlink(link, ignored)) return true;
  why = made ? "CreateSymbolicLink answered yes but made no link"
             : "CreateSymbolicLink failed with error " + std::to_string(error);
  return false;
}

// A link inside that leads out is followed by the open, and its final path tells where it led.
TEST(ServedFolder, RefusesAFolderLinkThatLeadsOut) {
  const ServedFolderFixture fixture;
  const std::string files = fixture.served_path();
  std::string why;
  if (!make_folder_link(fixture.top() + "\\outside", files + "\\folder_out", why)) {
    GTEST_SKIP() << why;
  }
  ASSERT_TRUE(make_folder_link(files + "\\sub", files + "\\folder_in", why)) << why;
  platform::OpenedServedFolder opened = platform::open_served_folder(files.c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);

  const std::vector<BeneathCase> cases = {
      {"folder_in\\b.txt", Beneath::counted, inside_count},
      {"folder_out\\b.txt", Beneath::outside},
      {files + "\\folder_out\\b.txt", Beneath::outside},
  };
  test_support::expect_beneath(*opened.folder, cases, 'e');
}

// A folder inside is swapped back and forth, by renames, with a link that leads outside, while
// another thread counts a file through it: every answer is the inside file's count or can't-open,
// never the outside file's.
TEST(ServedFolder, ARenameRaceNeverLeadsACountOutside) {
  const ServedFolderFixture fixture;
  const std::string files = fixture.served_path();
  std::string why;
  if (!make_folder_link(fixture.top() + "\\outside", files + "\\parked_link", why)) {
    GTEST_SKIP() << why;
  }
  platform::OpenedServedFolder opened = platform::open_served_folder(files.c_str());
  ASSERT_TRUE(opened.folder) << platform::describe_served_folder_error(opened.error);

  const char* const names[] = {"sub\\b.txt"};
  test_support::expect_no_count_outside_while_swapping(*opened.folder, files, '\\', names, 'e',
                                                       inside_count);
}

}  // namespace
