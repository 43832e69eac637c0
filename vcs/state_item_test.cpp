// State items: bodies, equality without needless reading, lazy identities and storage names.
#include "vcs/state_item.h"

#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/identity.h"
#include "common/stream/binary_io.h"
#include "vcs/state_test_fixture.h"

namespace kestrun::vcs {
namespace {

class StateItemTest : public test::project_fixture {};

std::shared_ptr<std::string> name_of(const std::string& text) {
  return std::make_shared<std::string>(text);
}

// Serialises the item's body and records a test failure if write reports a bad stream, so every
// body check also checks write's result.
std::string bytes_of(state_item& item) {
  std::ostringstream out;
  stream_writer writer(out);
  EXPECT_TRUE(item.write(writer));
  return out.str();
}

// A file item as a version file would bring it: the body read from bytes.
std::shared_ptr<state_item_file> stored_file(const std::shared_ptr<storage_driver>& owner,
                                             const std::string& name, std::uint64_t size,
                                             std::int64_t time, const std::string& identity) {
  // The identity comes from these bytes, so the item counts as known even when no such file exists
  // on disk; the identity argument must be 36 bytes for that to hold.
  std::ostringstream body;
  stream_writer writer(body);
  writer.write_u64(size);
  writer.write_u64(static_cast<std::uint64_t>(time));
  writer.write(identity.data(), static_cast<std::int32_t>(identity.size()));
  std::istringstream in(body.str());
  stream_reader reader(in);
  return std::make_shared<state_item_file>(owner, name_of(name), reader);
}

TEST(Base32NameTest, KnownAnswers) {
  struct row {
    std::string data;
    bool slashes;
    std::string want;
  };
  // Tracing "abc": 'a' (97) gives group 1 and then '1'; adding 'b' makes 787, whose groups 19 and
  // 24 give 'X' and 'N'; adding 'c' makes 198, which gives 6 and leaves 6 as the partial group, so
  // "1XN66". Bytes 10 and 0 both give "00", because the alphabet has '0' at positions 0 and 10.
  const row rows[] = {{"abc", false, "1XN66"},
                      {"abc", true, "1/X/N/6/6"},
                      {std::string(1, '\x0a'), false, "00"},
                      {std::string(1, '\0'), false, "00"},
                      {"", false, ""}};
  // Mirrors the callback in filename; the final partial character never passes through it, which
  // is why "1/X/N/6/6" has no slash after its last '6'.
  const auto slash = [](std::string& text) {
    if (text.size() == 1 || text.size() == 3 || text.size() == 5 || text.size() == 7) {
      text.push_back('/');
    }
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.want);
    const auto* data = reinterpret_cast<const std::uint8_t*>(r.data.data());
    EXPECT_EQ(base32_name(data, r.data.size(),
                          r.slashes ? std::function<void(std::string&)>(slash) : nullptr),
              r.want);
  }
  // 36 bytes are 288 bits: 57 full groups of value 31 and a 3-bit remainder of value 7.
  const std::string identity(36, '\xff');
  const std::string text =
      base32_name(reinterpret_cast<const std::uint8_t*>(identity.data()), 36, nullptr);
  EXPECT_EQ(text.size(), 58u);
  // 31 is the highest group value: 'V' never appears.
  EXPECT_EQ(text, std::string(57, 'U') + "7");
}

TEST_F(StateItemTest, FileBodyAndStorageName) {
  folder_.write("five.txt", "hello");
  state_item_file item(local_driver(), name_of("five.txt"), 5, 1600000000);
  const std::string body = bytes_of(item);
  // The body is 52 bytes: 8 for the size, 8 for the time and 36 for the identity, which write
  // computes from the file because the item was built from a size and a time.
  ASSERT_EQ(body.size(), 52u);
  EXPECT_EQ(body.substr(0, 16), std::string("\x05\0\0\0\0\0\0\0\x00\x10\x5e\x5f\0\0\0\0", 16));
  std::string identity;
  ASSERT_TRUE(hash_file(folder_ / "five.txt", {}, identity));
  EXPECT_EQ(body.substr(16), identity);

  const auto zero = stored_file(local_driver(), "z", 123, 0, std::string(36, '\0'));
  // All-zero identity: 58 '0' characters, the first four each followed by '/', then the decimal
  // size.
  EXPECT_EQ(zero->filename(), L"files/0/0/0/0/" + std::wstring(54, L'0') + L"123");
  const std::wstring name = item.filename();
  // 6 characters of prefix, 58 base-32 characters plus 4 slashes, and the one-digit size "5".
  EXPECT_EQ(name.size(), 6 + 62 + 1u);
  EXPECT_EQ(name.substr(0, 6), L"files/");
  // Index 6 holds the first identity character, so the slashes fall at 7, 9, 11 and 13.
  for (std::size_t i = 7; i <= 13; i += 2) EXPECT_EQ(name[i], L'/') << i;
}

TEST_F(StateItemTest, DirAndLinkBodies) {
  state_item_dir dir(local_driver(), name_of("d"));
  EXPECT_EQ(bytes_of(dir), "");
  state_item_link link(local_driver(), name_of("l"), "../x");
  // A link body is the target's bytes followed by one terminating 0 byte.
  EXPECT_EQ(bytes_of(link), std::string("\x2e\x2e\x2f\x78\x00", 5));

  std::istringstream in(std::string("dir1/sub\0rest", 13));
  stream_reader reader(in);
  state_item_link read(local_driver(), name_of("l"), reader);
  EXPECT_EQ(read.target(), "dir1/sub");
  EXPECT_EQ(in.get(), 'r');  // the 0 byte is consumed, nothing after it
}

TEST_F(StateItemTest, FileEqualityReadsOnlyWhenTimesDiffer) {
  folder_.write("a", "0123456789");
  folder_.write("b", "abcdefghij");
  folder_.write("c", "0123456789");
  std::string identity_a;
  ASSERT_TRUE(hash_file(folder_ / "a", {}, identity_a));
  const auto owner = local_driver();

  // Sizes differ: no file is read (the names lead nowhere, yet the answer is sure).
  auto ten = std::make_shared<state_item_file>(owner, name_of("missing1"), 10, 5);
  auto eleven = std::make_shared<state_item_file>(owner, name_of("missing2"), 11, 5);
  EXPECT_FALSE(ten->equals(eleven));
  // equals returned before asking for identities; asking now finds no file and leaves the identity
  // empty.
  EXPECT_TRUE(ten->identity().empty());

  // Same size and time: equal without reading, even with other contents.
  auto a = std::make_shared<state_item_file>(owner, name_of("a"), 10, 7);
  auto b = std::make_shared<state_item_file>(owner, name_of("b"), 10, 7);
  // Equal size and time decide on their own, even though a and b hold different bytes.
  EXPECT_TRUE(a->equals(b));

  // Other time, same content as stored: equal by identity; other content: not.
  const auto stored = stored_file(owner, "a", 10, 3, identity_a);
  auto c = std::make_shared<state_item_file>(owner, name_of("c"), 10, 9);
  // The times differ, so c's identity is computed from the disk and matches the stored identity of
  // the same content.
  EXPECT_TRUE(c->equals(stored));
  auto b_later = std::make_shared<state_item_file>(owner, name_of("b"), 10, 9);
  EXPECT_FALSE(b_later->equals(stored));

  // An unreadable file never equals a stored one of the same size and another time.
  auto gone = std::make_shared<state_item_file>(owner, name_of("gone"), 10, 9);
  // An empty identity never equals a stored 36-byte identity.
  EXPECT_FALSE(gone->equals(stored));
}

TEST_F(StateItemTest, IdentityIsComputedOnFirstUseAndRetriedWhenUnreadable) {
  auto item = std::make_shared<state_item_file>(local_driver(), name_of("sub/late.txt"), 3, 1);
  EXPECT_TRUE(item->identity().empty());
  // With no identity known, base32_name gets zero bytes, so the name is just the prefix and the
  // size.
  EXPECT_EQ(item->filename(), L"files/3");
  folder_.write("sub/late.txt", "abc");
  const std::string identity(item->identity());
  ASSERT_EQ(identity.size(), 36u);
  EXPECT_EQ(identity.substr(32), std::string("\xc2\x41\x24\x35", 4));  // CRC-32 of "abc"
  // Once known it stays, even when the file changes.
  folder_.write("sub/late.txt", "xyz");
  EXPECT_EQ(item->identity().substr(32), std::string("\xc2\x41\x24\x35", 4));
}

TEST_F(StateItemTest, NameThatIsNotUtf8CannotBeHashed) {
  auto item = std::make_shared<state_item_file>(local_driver(), name_of("bad\xff"), 1, 1);
  // The file path is built from the name with a strict UTF-8 conversion, which throws before any
  // hashing.
  EXPECT_THROW(item->identity(), std::system_error);
}

TEST_F(StateItemTest, OtherItemsCompareByKindRules) {
  const auto owner = local_driver();
  auto d1 = std::make_shared<state_item_dir>(owner, name_of("x"));
  auto d2 = std::make_shared<state_item_dir>(owner, name_of("y"));
  // Folders are always equal, whatever their names.
  EXPECT_TRUE(d1->equals(d2));
  auto l1 = std::make_shared<state_item_link>(owner, name_of("l"), "a/b");
  auto l2 = std::make_shared<state_item_link>(owner, name_of("l"), "a/b/");
  auto l3 = std::make_shared<state_item_link>(owner, name_of("m"), "a/b");
  // Targets are compared byte for byte, so a trailing '/' makes them differ.
  EXPECT_FALSE(l1->equals(l2));
  // equals ignores item names and looks only at the targets.
  EXPECT_TRUE(l1->equals(l3));
}

TEST_F(StateItemTest, NameStringIsSharedAndBackslashSeparatesOnlyOnWindows) {
  // '\' separates only on Windows; elsewhere it belongs to the name and must survive a backup.
  auto name = name_of("sub\\file.txt");
  state_item_dir item(local_driver(), name);
  // The constructor rewrites the pointed-to string in place rather than copying it.
  EXPECT_EQ(item.name().get(), name.get());
  EXPECT_EQ(item.name_text(), kestrun::test::on_windows ? "sub/file.txt" : "sub\\file.txt");
  state_item_link link(local_driver(), name_of("l"), "a\\b");
  EXPECT_EQ(link.target(), kestrun::test::on_windows ? "a/b" : "a\\b");
}

}  // namespace
}  // namespace kestrun::vcs
