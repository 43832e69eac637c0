// What a storage link says before any driver is asked: its scheme and the text its driver is
// given, the id of its cache folder, and the form in which it may be shown.
#pragma once

#include <string>

namespace kestrun::vcs {

// The parts of a link that choose and feed its driver.
struct t_link_parts {
  std::wstring scheme;     // before "://", or "fs" for a link without one (a folder)
  std::string connection;  // UTF-8: the text after "://", or the whole link
};

// Splits `link` at its first "://". Never fails; the scheme may be empty or name no library.
t_link_parts split_link(const std::wstring& link);

// FNV-1a-64 of the link's UTF-16LE bytes in lower-case hex without leading zeros; names the
// link's cache folder inside ".k-vcs".
std::wstring storage_id(const std::wstring& link);

// The link with the password of a "scheme://user:password@host..." link shown as "***": the
// text that the connect and disconnect events show, so that no password reaches the log.
std::wstring masked_link(const std::wstring& link);

}  // namespace kestrun::vcs
