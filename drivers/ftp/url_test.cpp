// The storage link parser: which parts each form of link yields and which it leaves absent.
#include "drivers/ftp/url.h"

#include <locale>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"

namespace kestrun {
namespace {

constexpr const wchar_t* absent = L"?";  // no such part stored

TEST(UrlTest, SplitsLinksIntoParts) {
  struct row {
    const wchar_t* text;
    const char* key;
    const wchar_t* want;
  };
  const row rows[] = {
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "url",
       L"ftp://user_1:pa55_w@files.example:2121/backup/main"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "shema", L"ftp"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "username", L"user_1"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "password", L"pa55_w"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "host", L"files.example"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "port", L"2121"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "path", L"/backup/main"},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "query", absent},
      {L"ftp://user_1:pa55_w@files.example:2121/backup/main", "fragment", absent},
      // Without a port, without a path.
      {L"ftp://u:p@127.0.0.1/x", "port", absent},
      {L"ftp://u:p@127.0.0.1/x", "path", L"/x"},
      {L"ftp://u:p@127.0.0.1:21", "path", absent},
      {L"ftp://u:p@127.0.0.1:21", "port", L"21"},
      {L"ftp://u:p@127.0.0.1/", "path", L"/"},
      // A password alone, a user name alone.
      {L"ftp://:secret@h", "password", L"secret"},
      {L"ftp://:secret@h", "username", absent},
      {L"ftp://anonymous@h", "username", L"anonymous"},
      {L"ftp://anonymous@h", "password", absent},
      // A user name outside letters, digits and '_' is no user name: the host runs up to the
      // first ':' and the rest becomes the path.
      {L"ftp://john.doe:pw@h:21/x", "username", absent},
      {L"ftp://john.doe:pw@h:21/x", "host", L"john.doe"},
      {L"ftp://john.doe:pw@h:21/x", "port", absent},
      {L"ftp://john.doe:pw@h:21/x", "path", L":pw@h:21/x"},
      {L"ftp://jos\u00e9:pw@h/x", "username", absent},  // \w is ASCII only
      {L"ftp://jos\u00e9:pw@h/x", "host", L"jos\u00e9"},
      // Query and fragment.
      {L"ftp://h/p?a=1&b=2#top", "path", L"/p"},
      {L"ftp://h/p?a=1&b=2#top", "query", L"a=1&b=2"},
      {L"ftp://h/p?a=1&b=2#top", "fragment", L"top"},
      {L"ftp://h/p#", "fragment", L""},
      {L"ftp://h/p#frag-ment", "url", absent},  // a bad fragment: no match at all
      {L"ftp://h/p#frag-ment", "path", absent},
      // The host runs up to '/', '?' or ':' only, so a '#' right after it stays in the host.
      {L"ftp://h#frag-ment", "host", L"h#frag-ment"},
      {L"ftp://h#frag-ment", "fragment", absent},
      // No scheme, no host.
      {L"/only/a/path", "path", L"/only/a/path"},
      {L"/only/a/path", "host", absent},
      {L"/only/a/path", "shema", absent},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(utf16_to_utf8(r.text) + " " + r.key);
    url link;
    link.parse(r.text);
    EXPECT_EQ(link.get(r.key, absent), r.want);
  }
}

TEST(UrlTest, ReportsWhetherTheWholeTextMatches) {
  url link;
  EXPECT_TRUE(link.parse(L"ftp://u:p@h:2121/a"));
  EXPECT_EQ(link.parts().size(), 7u);  // url, shema, username, password, host, port, path

  // A failed parse forgets what an earlier one stored.
  EXPECT_FALSE(link.parse(L"ftp://h/x#not-a-word"));
  EXPECT_TRUE(link.parts().empty());
  EXPECT_EQ(link.get("host", L"fallback"), L"fallback");

  EXPECT_TRUE(link.parse(L"ftp://h"));
  EXPECT_EQ(link.get("path", L"/"), L"/");  // the driver's default root
  EXPECT_EQ(link.get("port", L"21"), L"21");
}

TEST(UrlTest, GetKeepsAnEmptyStoredPart) {
  url link;
  ASSERT_TRUE(link.parse(L"ftp://h/x#"));
  EXPECT_EQ(link.get("fragment", L"default"), L"");
  EXPECT_EQ(link.get("query", L"default"), L"default");
}

TEST(UrlTest, WordsStayAsciiWhateverTheProgramLocale) {
  // A UTF-8 locale counts letters such as \u00e9 as word characters; the link's grammar must not.
  std::locale previous;
  try {
    previous = std::locale::global(std::locale("C.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the C.UTF-8 locale is not installed";
  }
  url link;
  link.parse(L"ftp://jos\u00e9:pw@h/x");
  std::locale::global(previous);
  EXPECT_EQ(link.get("username", absent), absent);
}

}  // namespace
}  // namespace kestrun
