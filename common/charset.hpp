#pragma once
// Bytes that a peer sent as text, turned into UTF-8 whatever charset it named.

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// A reply body as text. A byte order mark (UTF-8, UTF-16LE, UTF-16BE) wins and
// is dropped; otherwise the "charset" parameter of `content_type`, read as a
// label of the WHATWG Encoding Standard, names the encoding; without a usable
// one, UTF-8. Invalid sequences become U+FFFD: one per maximal ill-formed
// subpart in UTF-8, one per code unit or per unreadable sequence elsewhere.
// Works in any locale: the charset tables are glibc's iconv modules.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace tarvik
