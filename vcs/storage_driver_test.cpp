// The driver binding: id, scheme and connection text of its link, loading from a library folder,
// counted connections, and the real folder driver and the scripted test libraries behind it.
#include "vcs/storage_driver.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/event_recorder.h"
#include "tests/support/platform_facts.h"
#include "tests/support/temp_folder.h"
#include "vcs/project.h"
#include "vcs/storage_link.h"

namespace kestrun::vcs {
namespace {

namespace fs = std::filesystem;

// Every storage driver event fired while a test runs.
std::vector<test::t_recorded_event>& events() {
  return test::recorded_events("kestrun::vcs::storage_driver\\..*");
}

const std::string connect_event = "kestrun::vcs::storage_driver.connect";
const std::string disconnect_event = "kestrun::vcs::storage_driver.disconnect";

// A path as the drivers are handed it and the events show it: UTF-8 (bytes on POSIX), with the
// system's separators.
std::string text(const fs::path& path) {
  return platform::native_from_wide(platform::wide_from_path(path));
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class StorageDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = test::driver_folder();
    ASSERT_FALSE(bin.empty()) << "KVCS_BIN names the folder of the built libraries";
    temp.write("site/kestrun-vcs.json", R"({"name": "a/b"})");
    std::wstring sub_path;
    proj = project::open(platform::wide_from_path(temp / "site"), sub_path);
    ASSERT_NE(proj, nullptr);
    store = temp / "store";
    fs::create_directory(store);
    events().clear();
  }

  std::shared_ptr<storage_driver> make(const std::wstring& link, fs::path folder = {}) {
    if (folder.empty()) folder = bin;
    return std::make_shared<storage_driver>(link, 0, proj.get(), &proj->temp, folder);
  }

  // A link of the scripted driver whose journal is `journal`.
  static std::wstring fake_link(const fs::path& journal) {
    return L"fake://" + platform::wide_from_path(journal);
  }

  test::temp_folder temp;
  fs::path bin;
  fs::path store;
  std::shared_ptr<project> proj;
};

TEST_F(StorageDriverTest, SchemeAndConnection) {
  struct row {
    std::wstring link;
    std::wstring scheme;
    std::string connection;
  };
  const row rows[] = {{L"", L"", ""},
                      {L"ftp://u:p@host/dir", L"ftp", "u:p@host/dir"},
                      {L"/srv/backup", L"fs", "/srv/backup"},
                      {L"ab", L"fs", "ab"},
                      {L"://x", L"", "x"},
                      {L"FS://x://y", L"FS", "x://y"},
                      {L"/srv/caf\u00e9", L"fs", "/srv/caf\xc3\xa9"}};
  for (const row& r : rows) {
    SCOPED_TRACE(platform::native_from_wide(r.link));
    auto d = make(r.link);
    EXPECT_EQ(d->link(), r.link);
    EXPECT_EQ(d->scheme(), r.scheme);
    EXPECT_EQ(d->connection(), r.connection);
    EXPECT_EQ(d->id(), storage_id(r.link));
  }
}

TEST_F(StorageDriverTest, NamesOfAVersion) {
  auto d = make(L"abc");
  EXPECT_EQ(d->projects(), L"projects");
  EXPECT_EQ(d->base(), L"projects/a/b");
  EXPECT_EQ(d->remote_name(12), L"projects/a/b/12.gz");
  EXPECT_EQ(d->local_path(12), proj->root() / ".k-vcs" / "cec64e155111225d" / "12.gz");
  EXPECT_EQ(d->project(), proj.get());
  EXPECT_EQ(d->project_temp(), &proj->temp);
  EXPECT_FALSE(d->is_local());
  EXPECT_TRUE(storage_driver(L"", 1, proj.get(), &proj->temp).is_local());
}

TEST_F(StorageDriverTest, EmptyLinkLoadsNothing) {
  auto d = make(L"");
  EXPECT_FALSE(d->bound());
  EXPECT_TRUE(d->test());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(d->connect(), 99);
  d->disconnect();
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0].name, connect_event);
  EXPECT_EQ(events()[0].level, 2u);
  EXPECT_EQ(events()[1].name, disconnect_event);
  EXPECT_EQ(events()[1].level, 0u);
  EXPECT_EQ(d->connect_count(), 0u);
}

TEST_F(StorageDriverTest, UnloadableLibrariesLeaveTheDriverUnbound) {
  fs::create_directories(temp / "libs");
  std::ofstream(test::library_file(temp / "libs", "kellar-junk")) << "not a library";
  // A scheme with a separator could reach a library outside the folder: it names none.
  fs::create_directories(temp / "libs" / "kellar-sub");
  fs::copy_file(test::library_file(bin, "kellar-fake"),
                test::library_file(temp / "libs" / "kellar-sub", "fake"));
  struct row {
    std::wstring link;
    fs::path folder;
  };
  const row rows[] = {{L"s3://bucket/x", bin},
                      {L"://x", bin},
                      {L"partial://x", bin},
                      {L"junk://x", temp / "libs"},
                      {L"sub/fake://x", temp / "libs"},
                      {L"/srv/backup", temp / "libs"}};  // no kellar-fs there
  for (const row& r : rows) {
    SCOPED_TRACE(platform::native_from_wide(r.link));
    auto d = make(r.link, r.folder);
    EXPECT_FALSE(d->bound());
    EXPECT_FALSE(d->test());
  }
  EXPECT_TRUE(events().empty());  // no connect was tried
}

TEST_F(StorageDriverTest, RefusedConnection) {
  auto d = make(L"refuse://user:pw@host");
  EXPECT_TRUE(d->bound());
  EXPECT_FALSE(d->test());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, connect_event);
  EXPECT_EQ(events()[0].level, 2u);
  EXPECT_EQ(events()[0].text, "refuse://user:***@host");
  events().clear();
  EXPECT_EQ(d->last_nn(), -1);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(d->connect_count(), 0u);
  EXPECT_EQ(d->handle(), 0u);
}

TEST_F(StorageDriverTest, NestedConnectsReachTheLibraryOnce) {
  const fs::path journal = temp / "journal";
  auto d = make(fake_link(journal));
  ASSERT_TRUE(d->bound());
  EXPECT_EQ(d->connect(), 0);
  EXPECT_EQ(d->connect(), 0);
  EXPECT_EQ(d->connect_count(), 2u);
  EXPECT_EQ(d->handle(), 7u);
  d->disconnect();
  EXPECT_EQ(lines_of(journal).size(), 1u);  // still connected
  d->disconnect();
  d->disconnect();  // one too many: nothing reaches the library
  const std::vector<std::string> want = {"connect " + text(journal), "disconnect 7"};
  EXPECT_EQ(lines_of(journal), want);
  EXPECT_EQ(d->handle(), 0u);
  EXPECT_EQ(d->connect_count(), 0u);
  std::vector<std::string> names;
  for (const auto& e : events()) {
    names.push_back(e.name);
    EXPECT_EQ(e.level, 0u);
  }
  EXPECT_EQ(names, std::vector<std::string>({connect_event, connect_event, disconnect_event,
                                             disconnect_event, disconnect_event}));
}

TEST_F(StorageDriverTest, FileOperationsPassResultsAndTexts) {
  const fs::path journal = temp / "journal";
  auto d = make(fake_link(journal));
  ASSERT_EQ(d->connect(), 0);
  const fs::path local = temp / "caf\xc3\xa9";
  EXPECT_EQ(d->upload(local, L"files/\u00e9#0"), 0);
  EXPECT_EQ(d->download(L"projects/a/b/1.gz#1", local), 1);
  EXPECT_EQ(d->file_exists(L"x#99"), 99);
  d->disconnect();
  const std::vector<std::string> want = {
      "connect " + text(journal), "upload 7 " + text(local) + " files/\xc3\xa9#0",
      "download 7 projects/a/b/1.gz#1 " + text(local), "file_exists 7 x#99", "disconnect 7"};
  EXPECT_EQ(lines_of(journal), want);
}

TEST_F(StorageDriverTest, LastVersionCountsWithoutGaps) {
  auto d = make(platform::wide_from_path(store));
  ASSERT_TRUE(d->bound());
  EXPECT_TRUE(d->test());
  EXPECT_EQ(d->last_nn(), 0);
  for (const char* nn : {"1", "2"}) {
    temp.write("store/projects/a/b/" + std::string(nn) + ".gz", "v");
  }
  events().clear();
  EXPECT_EQ(d->last_nn(), 2);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0].text, text(store));
  EXPECT_EQ(d->connect_count(), 0u);
}

// A count that cannot be trusted gives -1, never a smaller history: a lost version (absent while
// a later one is there) or an answer that is neither "present" nor "absent". The level-2 load
// event names the version, after the disconnect.
TEST_F(StorageDriverTest, LastVersionIsUnknownForAGapOrAnUnclearAnswer) {
  auto& loads = test::recorded_events("kestrun::vcs::load");
  struct row {
    const char* name;
    std::vector<const char*> stored;  // folder driver; empty: the scripted answers below
    std::string answers;              // scripted driver: file_exists answers in turn
    std::int32_t last;
    std::string named;  // the version the level-2 load event names; empty: no event
  };
  const row rows[] = {
      {"version 2 lost", {"1", "3"}, "", -1, "2"},
      {"version 2 lost, 4 present", {"1", "4"}, "", -1, "2"},
      {"version 1 lost", {"2", "3"}, "", -1, "1"},
      {"the end of the history", {"1", "2"}, "", 2, ""},
      {"no answer for version 2", {}, "1+99", -1, "2"},
      {"an answer that means nothing", {}, "1+1+7", -1, "3"},
      {"no answer past the first absent", {}, "1+0+99", -1, "3"},
      {"absent, and the next two too", {}, "1+1+0+0+0", 2, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<storage_driver> d;
    if (!r.stored.empty()) {
      test::temp_folder other;
      for (const char* nn : r.stored) other.write("projects/a/b/" + std::string(nn) + ".gz", "v");
      d = make(platform::wide_from_path(other.path()));
      loads.clear();
      EXPECT_EQ(d->last_nn(), r.last);
    } else {
      const fs::path journal = temp / (std::string(r.name) + ".journal");
      d = make(fake_link(journal) + L"|exists=" + platform::wide_from_native(r.answers));
      loads.clear();
      events().clear();
      EXPECT_EQ(d->last_nn(), r.last);
      EXPECT_EQ(events().back().name, disconnect_event);
    }
    if (r.named.empty()) {
      EXPECT_TRUE(loads.empty());
    } else {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].level, 2u);
      EXPECT_EQ(loads[0].text, r.named);
    }
    EXPECT_EQ(d->connect_count(), 0u);
  }
}

TEST_F(StorageDriverTest, FolderDriverRoundTrip) {
  auto d = make(platform::wide_from_path(store));
  ASSERT_EQ(d->connect(), 0);
  const fs::path local = temp.write("local.bin", "content");
  EXPECT_EQ(d->file_exists(L"files/A/B"), 0);
  EXPECT_EQ(d->upload(local, L"files/A/B"), 0);
  EXPECT_EQ(d->upload(local, L"files/A/B"), 1);
  EXPECT_EQ(d->file_exists(L"files/A/B"), 1);
  const fs::path back = proj->temp.new_path();
  EXPECT_EQ(d->download(L"files/A/B", back), 0);
  EXPECT_EQ(test::slurp(back), "content");
  EXPECT_EQ(d->download(L"files/none", proj->temp.new_path()), 1);
  EXPECT_THROW(d->download(L"files/A/B", back), fs::filesystem_error);
  d->disconnect();
}

TEST_F(StorageDriverTest, LinkToMissingFolderIsRefused) {
  auto d = make(platform::wide_from_path(temp / "missing"));
  EXPECT_TRUE(d->bound());
  EXPECT_FALSE(d->test());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].level, 2u);
}

TEST_F(StorageDriverTest, DriversShareTheLibraryButNotTheirConnections) {
  auto first = make(platform::wide_from_path(store));
  auto second = make(platform::wide_from_path(store));
  ASSERT_EQ(first->connect(), 0);
  ASSERT_EQ(second->connect(), 0);
  EXPECT_NE(first->handle(), second->handle());
  first->disconnect();
  first.reset();  // the library stays loaded for the second driver
  EXPECT_EQ(second->file_exists(L"nothing"), 0);
  second->disconnect();
}

TEST_F(StorageDriverTest, LibraryFolderDefaults) {
  // Without a folder of its own, a driver loads from the set default, else from beside the
  // running program.
  const std::wstring link = platform::wide_from_path(store);
  storage_driver::set_library_folder(bin);
  EXPECT_TRUE(storage_driver(link, 0, proj.get(), &proj->temp).bound());
  storage_driver::set_library_folder({});
  const fs::path beside = test::library_file(platform::program_path().parent_path(), "kellar-fs");
  EXPECT_EQ(storage_driver(link, 0, proj.get(), &proj->temp).bound(), fs::exists(beside));
}

}  // namespace
}  // namespace kestrun::vcs
