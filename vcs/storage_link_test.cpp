// What a storage link says by itself: the id of its cache folder and the form the log shows.
#include "vcs/storage_link.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kestrun::vcs {
namespace {

// A link and the text a rule of links makes of it.
struct row {
  std::wstring link;
  std::wstring want;
};

template <std::size_t count>
void expect_rows(std::wstring (*rule)(const std::wstring&), const row (&rows)[count]) {
  for (const row& r : rows) {
    SCOPED_TRACE(platform::native_from_wide(r.link));
    EXPECT_EQ(rule(r.link), r.want);
  }
}

TEST(StorageIdTest, KnownAnswers) {
  const row rows[] = {{L"", L"cbf29ce484222325"},           {L"abc", L"cec64e155111225d"},
                      {L"D:\\backup", L"7a44cae90f99f071"}, {L"D:\\backup\\", L"50fc355cdff95e35"},
                      {L"\U0001F600", L"f39a100fb654058a"},  // one surrogate pair in UTF-16
                      {L"/srv/backup", L"19c1ee46cfacfb14"}};
  expect_rows(storage_id, rows);
}

TEST(MaskedLinkTest, HidesOnlyThePassword) {
  const row rows[] = {
      {L"ftp://user_1:secret_2@host:2121/backup/main", L"ftp://user_1:***@host:2121/backup/main"},
      {L"ftp://:secret@host", L"ftp://:***@host"},
      {L"ftp://user@host/x", L"ftp://user@host/x"},
      {L"ftp://host:21/path", L"ftp://host:21/path"},
      {L"ftp://host/a:b@c", L"ftp://host/a:b@c"},  // '@' in the path is no user part
      {L"ftp://u:p@ss@host/x", L"ftp://u:***@host/x"},
      {L"/srv/a:b@c", L"/srv/a:b@c"},  // a folder, not a link with a user part
      // Passwords with characters the link's grammar cannot take, which the driver refuses:
      // shown all the same, so they must be hidden whole.
      {L"ftp://user:pa/ss@127.0.0.1:2121/vault", L"ftp://user:***@127.0.0.1:2121/vault"},
      {L"ftp://user:pa?ss@h/v", L"ftp://user:***@h/v"},
      {L"ftp://user:pa#ss@h/v", L"ftp://user:***@h/v"},
      {L"ftp://localhost:p-ss@127.0.0.1:3201/vault", L"ftp://localhost:***@127.0.0.1:3201/vault"},
      {L"ftp://kvcs:p.ss@host/", L"ftp://kvcs:***@host/"},
      {L"ftp://u:p:w/x@h", L"ftp://u:***@h"},
      {L"ftp://me@example.com:s3cret@ftp.example.com/x",
       L"ftp://me@example.com:***@ftp.example.com/x"},
      {L"ftp://host/backups@2024", L"ftp://host/backups@2024"},
      {L"ftp://u:p@h:21/backups@2024", L"ftp://u:***@h:21/backups@2024"},
      {L"ftp://u:p@ss@h/backups@2024", L"ftp://u:***@2024"},
      {L"ftp://u:p@h:2x/y", L"ftp://u:***@h:2x/y"},
      {L"ftp://u:@h/y", L"ftp://u:***@h/y"},
      {L"ftp://u:p@h/x?q=1#top", L"ftp://u:***@h/x?q=1#top"},
      // Links the driver refuses for what follows the host (an empty query, a bad fragment) are
      // read as every refused link is.
      {L"ftp://u:p@h/x#a-b", L"ftp://u:***@h/x#a-b"},
      {L"ftp://u@h:21/a@b?", L"ftp://u@h:***@b?"},
      // Where a port and a path with '@' look like a password, more is hidden, nothing shown.
      {L"ftp://host:2121/backups@2024", L"ftp://host:***@2024"},
      {L"", L""},
  };
  expect_rows(masked_link, rows);
}

}  // namespace
}  // namespace kestrun::vcs
