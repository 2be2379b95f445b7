#include "rpc-client/keyed_accounts_reader.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "rpc-client-api/response.hpp"
#include "rpc-client/json_marks.hpp"

namespace brevane {

struct KeyedAccountsReader::Parser {
    simdjson::ondemand::parser parser;
};

namespace {

namespace od = simdjson::ondemand;

// Deeper values are left to the generic reading rather than recursed into.
constexpr int kMaxSkipDepth = 64;

// Past this document size the parser's buffers are given back after the call.
constexpr size_t kKeepParserUpTo = size_t{64} << 20;

// The key's text when it holds no escape and is within the token bound.
// Keys with escapes are declined: a key written with escapes may name a
// member the generic reading knows.
std::optional<std::string_view> plain_key(const od::field& field) {
    const char* start = field.key().raw();
    const char* p = start;
    // The text has been through stage one, so the closing quote is there.
    while (*p != '"') {
        if (*p == '\\') return std::nullopt;
        ++p;
    }
    const auto length = static_cast<size_t>(p - start);
    if (length + 2 > kMaxReplyTokenLen) return std::nullopt;
    return std::string_view(start, length);
}

// Whether a key with escapes, as written, is within the token bound.
bool key_within_bound(const od::field& field) {
    const char* start = field.key().raw();
    const char* p = start;
    while (*p != '"') p += *p == '\\' ? 2 : 1;
    return static_cast<size_t>(p - start) + 2 <= kMaxReplyTokenLen;
}

// Strings without escapes are used in place; stage one has already checked
// their bytes (valid UTF-8, no raw control characters). Escaped ones are
// unescaped, which checks the escapes, into the parser's string buffer.
bool read_text(od::value& value, std::string_view& out) {
    const std::string_view token = value.raw_json_token();
    // The token runs on over the blanks after it: never less than the text.
    if (token.size() < 2 || token.front() != '"' || token.size() > kMaxReplyTokenLen) return false;
    const char* begin = token.data() + 1;
    const auto* quote = static_cast<const char*>(std::memchr(begin, '"', token.size() - 1));
    if (quote == nullptr) return false;
    const auto length = static_cast<size_t>(quote - begin);
    if (std::memchr(begin, '\\', length) != nullptr) return !value.get_string().get(out);
    od::raw_json_string raw;
    if (value.get_raw_json_string().get(raw)) return false;
    out = std::string_view(begin, length);
    return true;
}

bool read_u64(od::value& value, uint64_t& out) { return !value.get_uint64().get(out); }

// Reads a value whose content does not matter, only that it is valid JSON.
bool skip(od::value& value, int depth = 0) {
    if (depth > kMaxSkipDepth) return false;
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object)) return false;
            for (auto member : object) {
                od::field field;
                if (std::move(member).get(field)) return false;
                if (!plain_key(field)) {
                    std::string_view key;
                    if (!key_within_bound(field) || field.unescaped_key().get(key)) return false;
                }
                if (!skip(field.value(), depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::array: {
            od::array array;
            if (value.get_array().get(array)) return false;
            for (auto element : array) {
                od::value v;
                if (std::move(element).get(v) || !skip(v, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::string: {
            std::string_view text;
            return read_text(value, text);
        }
        case od::json_type::number: {
            od::number_type number_type;
            if (value.get_number_type().get(number_type)) return false;
            if (number_type == od::number_type::unsigned_integer) {
                uint64_t n;
                return !value.get_uint64().get(n);
            }
            if (number_type == od::number_type::signed_integer) {
                int64_t n;
                return !value.get_int64().get(n);
            }
            // Floating point is left to the generic reading, whose rules for
            // range and rounding then stand alone.
            return false;
        }
        case od::json_type::boolean: {
            bool b;
            return !value.get_bool().get(b);
        }
        case od::json_type::null: {
            bool is_null = false;
            return !value.is_null().get(is_null) && is_null;
        }
    }
    return false;
}

// The parser indexes every structural character of the body (4 bytes each)
// before reading any of it, and unescapes texts into a buffer of its own. A
// body that would make those outgrow itself plus this is left to the generic
// reading, which holds one entry at a time.
constexpr size_t kParserSpare = size_t{64} << 20;

bool fits_the_parser(std::string_view body) {
    const JsonMarks m = count_json_marks(body);
    const uint64_t index = 4 * (2 * m.structural + m.low + 1);
    const uint64_t texts = m.backslashes == 0 ? 0 : body.size();
    return index + texts <= body.size() + kParserSpare;
}

// Marks member `bit` as seen; false when it was seen before in this object.
bool first_time(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
}

// Walks an object's members; `on_member(key, value)` returns false to give up.
template <class Object, class OnMember>
bool read_members(Object& object, OnMember&& on_member) {
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        auto key = plain_key(field);
        if (!key || !on_member(*key, field.value())) return false;
    }
    return true;
}

template <class OnMember>
bool read_object(od::value& value, OnMember&& on_member) {
    od::object object;
    if (value.get_object().get(object)) return false;
    return read_members(object, std::forward<OnMember>(on_member));
}

bool read_data(od::value& value, UiAccountDataView& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::string) {
        out.form = UiAccountDataView::Form::Base58Text;
        return read_text(value, out.text);
    }
    // Only the plain two-element form; parsed and map-encoded forms, which
    // give no bytes or are rare, go to the generic reading.
    if (type != od::json_type::array) return false;
    od::array array;
    if (value.get_array().get(array)) return false;
    std::string_view encoding_text;
    size_t count = 0;
    for (auto element : array) {
        od::value v;
        if (std::move(element).get(v)) return false;
        if (count == 0) {
            if (!read_text(v, out.text)) return false;
        } else if (count == 1) {
            if (!read_text(v, encoding_text)) return false;
        } else {
            return false;
        }
        ++count;
    }
    if (count != 2) return false;
    auto encoding = ui_account_encoding_from_text(encoding_text);
    if (!encoding) return false;
    out.form = UiAccountDataView::Form::Binary;
    out.encoding = *encoding;
    return true;
}

bool read_account(od::value& value, KeyedAccountFields& out) {
    enum : unsigned { kLamports = 1, kData = 2, kOwner = 4, kExecutable = 8, kRentEpoch = 16, kSpace = 32 };
    unsigned seen = 0;
    const bool read = read_object(value, [&](std::string_view key, od::value& v) {
        if (key == "lamports") return first_time(seen, kLamports) && read_u64(v, out.lamports);
        if (key == "data") return first_time(seen, kData) && read_data(v, out.data);
        if (key == "owner") return first_time(seen, kOwner) && read_text(v, out.owner);
        if (key == "executable") return first_time(seen, kExecutable) && !v.get_bool().get(out.executable);
        if (key == "rentEpoch") return first_time(seen, kRentEpoch) && read_u64(v, out.rent_epoch);
        if (key == "space") {
            bool is_null = false;
            uint64_t space;
            return first_time(seen, kSpace) && !v.is_null().get(is_null) && (is_null || read_u64(v, space));
        }
        return skip(v);
    });
    if (!read) return false;
    return (seen | kSpace) == (kLamports | kData | kOwner | kExecutable | kRentEpoch | kSpace);
}

bool read_entry(od::value& value, KeyedAccountFields& out) {
    enum : unsigned { kPubkey = 1, kAccount = 2 };
    unsigned seen = 0;
    const bool read = read_object(value, [&](std::string_view key, od::value& v) {
        if (key == "pubkey") return first_time(seen, kPubkey) && read_text(v, out.pubkey);
        if (key == "account") return first_time(seen, kAccount) && read_account(v, out);
        return skip(v);
    });
    if (!read) return false;
    return seen == (kPubkey | kAccount);
}

// Where the fast reading's pairs go, and the decoder that counts their data.
struct Target {
    KeyedAccountsSink& sink;
    AccountDataDecoder decoder;
};

// Entries must be objects: that also rules out the list being read as the
// two-element array form of a context and value.
bool read_entries(od::value& value, Target& target) {
    KeyedAccountsSink& sink = target.sink;
    od::array array;
    if (value.get_array().get(array)) return false;
    if (sink.wants_expected_count()) {
        size_t count = 0;
        if (array.count_elements().get(count)) return false;
        sink.expect(count);
    }
    for (auto element : array) {
        od::value v;
        if (std::move(element).get(v)) return false;
        KeyedAccountFields entry;
        if (!read_entry(v, entry)) return false;
        auto pair = convert_keyed_account(entry, target.decoder);
        if (!pair) return false;
        sink.take(std::move(*pair));
    }
    return true;
}

bool read_context(od::value& value) {
    enum : unsigned { kSlot = 1, kApiVersion = 2 };
    unsigned seen = 0;
    const bool read = read_object(value, [&](std::string_view key, od::value& v) {
        if (key == "slot") {
            uint64_t slot;
            return first_time(seen, kSlot) && read_u64(v, slot);
        }
        if (key == "apiVersion") {
            bool is_null = false;
            std::string_view text;
            return first_time(seen, kApiVersion) && !v.is_null().get(is_null) &&
                   (is_null || (read_text(v, text) && RpcApiVersion::parse(text).has_value()));
        }
        return skip(v);
    });
    if (!read) return false;
    return (seen & kSlot) != 0;
}

bool read_response(od::value& value, Target& target) {
    enum : unsigned { kContext = 1, kValue = 2 };
    unsigned seen = 0;
    const bool read = read_object(value, [&](std::string_view key, od::value& v) {
        if (key == "context") return first_time(seen, kContext) && read_context(v);
        if (key == "value") return first_time(seen, kValue) && read_entries(v, target);
        return skip(v);
    });
    if (!read) return false;
    return seen == (kContext | kValue);
}

bool read_result(od::value& value, Target& target) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::array) return read_entries(value, target);
    if (type == od::json_type::object) return read_response(value, target);
    return false;
}

bool read_reply(od::parser& parser, std::string& body, Target& target) {
    if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    od::document doc;
    if (parser.iterate(simdjson::padded_string_view(body.data(), body.size(), body.capacity())).get(doc)) return false;
    od::object top;
    if (doc.get_object().get(top)) return false;
    bool have_result = false;
    const bool read = read_members(top, [&](std::string_view key, od::value& v) {
        if (key == "result") {
            // A repeated "result" keeps its last value in the generic reading.
            const bool ok = !have_result && read_result(v, target);
            have_result = true;
            return ok;
        }
        if (key == "error") {
            // An "error" object makes the reply an error reply.
            od::json_type type;
            return !v.type().get(type) && type != od::json_type::object && skip(v);
        }
        return skip(v);
    });
    if (!read) return false;
    // Nothing but whitespace may follow the reply.
    const char* rest = nullptr;
    return have_result && doc.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

KeyedAccountsReader::KeyedAccountsReader() = default;
KeyedAccountsReader::~KeyedAccountsReader() = default;

ClientResult<void> KeyedAccountsReader::read(std::string& body, KeyedAccountsSink& sink) const {
    if (read_fast(body, sink)) return {};
    sink.clear();
    return read_program_accounts_reply(body, sink);
}

bool KeyedAccountsReader::read_fast(std::string& body, KeyedAccountsSink& sink) const {
    std::unique_lock lock(mutex_, std::try_to_lock);
    std::unique_ptr<Parser> own;
    Parser* parser = nullptr;
    if (lock.owns_lock()) {
        if (!parser_) parser_ = std::make_unique<Parser>();
        parser = parser_.get();
    } else {
        own = std::make_unique<Parser>();
        parser = own.get();
    }
    bool taken = false;
    try {
        Target target{sink, AccountDataDecoder(sink.keeps_data())};
        taken = fits_the_parser(body) && read_reply(parser->parser, body, target);
    } catch (const std::exception&) {
        taken = false;
    }
    if (lock.owns_lock() && parser_->parser.capacity() > kKeepParserUpTo) parser_.reset();
    return taken;
}

}  // namespace brevane
