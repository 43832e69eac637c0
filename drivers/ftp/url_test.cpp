// The storage link parser: which parts each form of link yields and which it leaves absent.
#include "drivers/ftp/url.h"

#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/url_regex.h"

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

TEST(UrlTest, AgreesWithTheRegularExpressionOnEveryShortText) {
  // Every text of up to five characters over the characters the grammar tells apart, behind the
  // prefixes that lead into each of its branches.
  const std::wstring alphabet = L"a1:/?#@-";
  const std::wstring prefixes[] = {L"", L"ftp://", L"ftp:", L"//u:p@"};
  std::wstring text;
  std::vector<std::size_t> digits;
  int mismatches = 0;
  for (const auto& prefix : prefixes) {
    for (std::size_t length = 0; length <= 5; ++length) {
      digits.assign(length, 0);
      for (;;) {
        text = prefix;
        for (const std::size_t d : digits) text += alphabet[d];
        url link;
        const bool matched = link.parse(text);
        const auto want = test::regex_parts(text);
        if ((matched != !want.empty() || link.parts() != want) && ++mismatches <= 10) {
          ADD_FAILURE() << "'" << utf16_to_utf8(text) << "' differs from the regex";
        }
        std::size_t i = 0;
        while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
        if (i == length) break;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UrlTest, LongLinksEndWithoutACrash) {
  // A regex engine recursing once per character runs out of stack long before these lengths.
  const std::wstring host(url::max_length - 20, L'h');
  url link;
  EXPECT_TRUE(link.parse(L"ftp://u:p@" + host + L"/x"));
  EXPECT_EQ(link.get("host", L""), host);
  // Every host length is tried before this fails, each in constant time.
  EXPECT_FALSE(link.parse(L"ftp://" + std::wstring(url::max_length - 10, L'h') + L":12#-"));
  for (const std::size_t length :
       {url::max_length + 1, std::size_t{100000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(link.parse(L"ftp://h/" + std::wstring(length, L'p')));
    EXPECT_TRUE(link.parts().empty());
  }
}

// A match is not yet the link its writer meant: a user part the grammar cannot take leaves a
// host before it and a path without its '/', or a host holding an '@'.
TEST(UrlTest, MeantAsWritten) {
  struct row {
    const wchar_t* text;
    bool meant;
  };
  const row rows[] = {
      {L"ftp://u:p@h:21/x", true},
      {L"ftp://h", true},
      {L"ftp://:p@h/", true},
      {L"ftp://me@example.com:s3cret@ftp.example.com/x", false},  // path ":s3cret@..."
      {L"ftp://u:p/w@h/x", false},
      {L"ftp://u@h@x/y", false},        // host "h@x"
      {L"ftp://h/p#frag-ment", false},  // no match at all
  };
  for (const row& r : rows) {
    SCOPED_TRACE(utf16_to_utf8(r.text));
    url link;
    link.parse(r.text);
    EXPECT_EQ(link.meant_as_written(), r.meant);
  }
}

}  // namespace
}  // namespace kestrun
