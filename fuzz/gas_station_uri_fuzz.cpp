// The gas station URL reader fed any text. A refusal names one of the
// reader's own messages; a URI's parts put back together give the text again
// (the scheme's case and the fragment aside), and read back to the same parts.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/ascii.hpp"
#include "common/url.hpp"
#include "fuzz/check.hpp"
#include "src/gas_station/uri.hpp"

namespace {

using tarvik::gas_station::parse_uri;
using tarvik::gas_station::Uri;
namespace ascii = tarvik::ascii;

constexpr std::string_view kMessages[] = {
    "invalid uri character", "invalid scheme",    "invalid authority", "invalid port",
    "invalid format",        "scheme missing",    "authority missing", "path missing",
    "uri too long",          "empty string",      "scheme too long",
};

bool same_parts(const Uri& a, const Uri& b) {
    return a.scheme == b.scheme && a.authority == b.authority && a.host == b.host && a.port == b.port &&
           a.path_and_query == b.path_and_query;
}

// The host and port at the end of the authority, as the parts say they were written.
void check_host_and_port(const Uri& uri) {
    std::string_view rest = uri.authority;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    FUZZ_CHECK(rest.starts_with(uri.host));
    rest.remove_prefix(uri.host.size());
    if (!uri.port) {
        FUZZ_CHECK(rest.empty() || rest == ":");
        return;
    }
    FUZZ_CHECK(rest.starts_with(':'));
    rest.remove_prefix(1);
    FUZZ_CHECK(!rest.empty() && rest.size() <= 5 && std::ranges::all_of(rest, ascii::is_digit));
    FUZZ_CHECK(std::stoul(std::string(rest)) == *uri.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tarvik::fuzz::as_text(data, size);
    const auto uri = parse_uri(text);
    if (!uri) {
        FUZZ_CHECK(std::ranges::find(kMessages, uri.error()) != std::end(kMessages));
        return 0;
    }

    // The written form: scheme, authority, path and query, then at most a fragment.
    std::string_view rest = text;
    if (!uri->scheme.empty()) {
        FUZZ_CHECK(ascii::is_alpha(uri->scheme.front()));
        FUZZ_CHECK(std::ranges::all_of(uri->scheme, [](char c) {
            return tarvik::url::is_scheme_char(c) && !ascii::is_upper(c);
        }));
        FUZZ_CHECK(ascii::iequals(rest.substr(0, uri->scheme.size()), uri->scheme));
        rest.remove_prefix(uri->scheme.size());
        FUZZ_CHECK(rest.starts_with("://"));
        rest.remove_prefix(3);
        FUZZ_CHECK(!uri->authority.empty());
    }
    FUZZ_CHECK(rest.starts_with(uri->authority));
    rest.remove_prefix(uri->authority.size());
    FUZZ_CHECK(rest.starts_with(uri->path_and_query));
    rest.remove_prefix(uri->path_and_query.size());
    FUZZ_CHECK(rest.empty() || rest.front() == '#');
    // Without a scheme a text is a path or an authority, never both.
    if (uri->scheme.empty()) FUZZ_CHECK(uri->authority.empty() || uri->path_and_query.empty());
    if (!uri->authority.empty()) check_host_and_port(*uri);

    // What reaches the server reads back the same.
    const std::string again_text =
        (uri->scheme.empty() ? "" : uri->scheme + "://") + uri->authority + uri->path_and_query;
    const auto again = parse_uri(again_text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same_parts(*uri, *again));
    return 0;
}
