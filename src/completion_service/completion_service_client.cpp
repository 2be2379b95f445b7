#include "src/completion_service/completion_service_client.hpp"

#include <array>
#include <cctype>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace tarvik {

namespace {

constexpr std::string_view kPath = "/complete/create-sweep-account";
// A reply, whatever its status, is read up to this many bytes: a report's
// answer is three short texts, and an error body goes whole into one record.
constexpr std::size_t kMaxReplyBody = std::size_t{1} << 20;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_success(int status) { return status >= 200 && status <= 299; }

// Walks the parse events once; a plain DOM would merge a repeated key and hide it.
class ResponseReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool accepted() const { return done_ && !rejected_; }
    CompletionResponse take() { return std::move(response_); }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }

    bool start_object(std::size_t) override { return open(Form::Object); }
    bool start_array(std::size_t) override { return open(Form::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        slot_ = nullptr;
        int index = name == "id" ? 0 : name == "status" ? 1 : name == "proof_hash" ? 2 : -1;
        if (index < 0) return true;
        if (seen_[index]) return reject();
        seen_[index] = true;
        slot_ = fields()[index];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return reject();
    }

private:
    enum class Form { None, Object, Array };

    std::array<std::string*, 3> fields() { return {&response_.id, &response_.status, &response_.proof_hash}; }

    bool reject() {
        rejected_ = true;
        return false;
    }

    // A direct member of the top value: must be a string where a field wants it.
    bool member(std::string* text) {
        if (form_ == Form::Array) {
            if (text == nullptr || elements_ == 3) return reject();
            *fields()[elements_++] = std::move(*text);
            return true;
        }
        std::string* slot = std::exchange(slot_, nullptr);
        if (slot == nullptr) return true;
        if (text == nullptr) return reject();
        *slot = std::move(*text);
        return true;
    }

    bool scalar(std::string* text) {
        if (depth_ == 0) return reject();
        if (depth_ == 1) return member(text);
        return true;
    }

    bool open(Form form) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1 && !member(nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (--depth_ > 0) return true;
        bool complete = form_ == Form::Array ? elements_ == 3 : seen_[0] && seen_[1] && seen_[2];
        if (!complete) return reject();
        done_ = true;
        return true;
    }

    CompletionResponse response_;
    Form form_ = Form::None;
    std::size_t depth_ = 0;
    std::array<bool, 3> seen_{};
    std::string* slot_ = nullptr;
    std::size_t elements_ = 0;
    bool done_ = false;
    bool rejected_ = false;
};

// --- charsets of error bodies ---

void put_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// Each maximal ill-formed subpart becomes one U+FFFD, as the Unicode standard recommends.
std::string decode_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        const auto seq = read_utf8_sequence(in);
        if (seq.valid) {
            out.append(in.substr(0, seq.length));
        } else {
            put_code_point(out, kReplacement);
        }
        in.remove_prefix(seq.length);
    }
    return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    auto unit = [&](std::size_t at) -> char32_t {
        auto a = static_cast<unsigned char>(in[at]);
        auto b = static_cast<unsigned char>(in[at + 1]);
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::size_t i = 0;
    while (i + 1 < in.size()) {
        char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                char32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    put_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            put_code_point(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            put_code_point(out, kReplacement);
        } else {
            put_code_point(out, u);
        }
    }
    if (i < in.size()) put_code_point(out, kReplacement);
    return out;
}

// 0x80..0x9F of windows-1252; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

enum class Charset { Utf8, Ascii, Latin1, Windows1252, Utf16Le, Utf16Be };

std::string decode_single_byte(std::string_view in, Charset charset) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        char32_t cp = b;
        if (b >= 0x80) {
            if (charset == Charset::Ascii) {
                cp = kReplacement;
            } else if (charset == Charset::Windows1252 && b <= 0x9F) {
                cp = kWindows1252High[b - 0x80];
                if (cp == 0) cp = kReplacement;
            }
        }
        put_code_point(out, cp);
    }
    return out;
}

std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<Charset> charset_of_label(std::string_view label) {
    static constexpr std::pair<std::string_view, Charset> kLabels[] = {
        {"utf-8", Charset::Utf8},
        {"utf8", Charset::Utf8},
        {"unicode-1-1-utf-8", Charset::Utf8},
        {"us-ascii", Charset::Ascii},
        {"ascii", Charset::Ascii},
        {"iso-8859-1", Charset::Latin1},
        {"iso8859-1", Charset::Latin1},
        {"iso_8859-1", Charset::Latin1},
        {"latin1", Charset::Latin1},
        {"latin-1", Charset::Latin1},
        {"l1", Charset::Latin1},
        {"windows-1252", Charset::Windows1252},
        {"cp1252", Charset::Windows1252},
        {"x-cp1252", Charset::Windows1252},
        {"utf-16le", Charset::Utf16Le},
        // Without a byte order mark, plain "utf-16" is read little-endian, as browsers do.
        {"utf-16", Charset::Utf16Le},
        {"utf-16be", Charset::Utf16Be},
    };
    for (const auto& [name, charset] : kLabels) {
        if (name == label) return charset;
    }
    return std::nullopt;
}

std::optional<Charset> charset_of_content_type(std::string_view content_type) {
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = content_type.substr(semicolon + 1);
        std::size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || lower_trimmed(param.substr(0, eq)) != "charset") continue;
        std::string value = lower_trimmed(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return charset_of_label(value);
    }
    return std::nullopt;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    if (body.starts_with(kUtf8Bom)) return decode_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    Charset charset = Charset::Utf8;
    if (content_type) charset = charset_of_content_type(*content_type).value_or(Charset::Utf8);
    switch (charset) {
        case Charset::Utf8: return decode_utf8(body);
        case Charset::Utf16Le: return decode_utf16(body, false);
        case Charset::Utf16Be: return decode_utf16(body, true);
        default: return decode_single_byte(body, charset);
    }
}

std::string completion_request_body(const CreateSweepAccountRequest& request) {
    nlohmann::ordered_json body;
    body["sui_address"] = request.sui_address;
    body["msg_version"] = static_cast<unsigned>(request.msg_version);
    body["msg_id"] = request.msg_id;
    body["inbox_msg_hash"] = request.inbox_msg_hash;
    // Replace rather than throw: the texts come from our own hex, but a stray byte must not abort a report.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<CompletionResponse> read_completion_response(std::string_view body) {
    // The JSON parser would silently skip a byte order mark; the body must start with the value or whitespace.
    if (body.starts_with(kUtf8Bom)) return std::nullopt;
    ResponseReader reader;
    try {
        nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!reader.accepted()) return std::nullopt;
    return reader.take();
}

CompletionServiceClient::CompletionServiceClient(std::string base_url, std::shared_ptr<http::Client> http_client)
    : base_url_(std::move(base_url)), http_client_(std::move(http_client)) {}

Result<CompletionServiceClient> CompletionServiceClient::create(std::string_view base_url,
                                                                std::chrono::milliseconds call_timeout) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    http::ClientOptions options;
    options.default_headers = {{"accept", "*/*"}};
    options.timeout = call_timeout;
    options.idle_timeout = std::chrono::seconds{90};
    options.decompress = false;
    options.max_reply_body = kMaxReplyBody;
    auto client = http::Client::create(std::move(options));
    if (!client) return std::unexpected(client.error());
    return CompletionServiceClient(std::string(base_url), std::move(*client));
}

Result<CompletionResponse> CompletionServiceClient::create_sweep_account(
    const CreateSweepAccountRequest& request) const {
    http::Request post;
    post.method = "POST";
    post.url = base_url_ + std::string(kPath);
    post.headers = {{"content-type", "application/json"}};
    post.body = completion_request_body(request);

    log::info(log::kCompletionTarget, "[CompletionService] Sending create-sweep-account request for {}",
              request.sui_address);

    auto status_text = [](int status) {
        auto phrase = http::reason_phrase(status);
        return fmt::format("{} {}", status, phrase ? *phrase : std::string_view("<unknown status code>"));
    };

    auto reply = http_client_->send(post);
    if (!reply) {
        const http::Failure& failure = reply.error();
        if (failure.kind == http::FailureKind::Body || failure.kind == http::FailureKind::Decode ||
            failure.kind == http::FailureKind::ReplyTooLarge) {
            // A body that breaks off or passes the bound under an error status
            // still reports the status, with no text.
            if (failure.status && !is_success(*failure.status)) {
                return failf("[CompletionService] Request failed with status {}: ", status_text(*failure.status));
            }
            // Past the bound the body cannot be read to its end.
            http::Failure unread;
            unread.kind = failure.kind == http::FailureKind::Decode ? http::FailureKind::Decode : http::FailureKind::Body;
            return failf("[CompletionService] Failed to parse response: {}", unread.text());
        }
        return failf("[CompletionService] HTTP request failed: {}", failure.text());
    }

    const http::Response& response = *reply;
    if (!is_success(response.status)) {
        return failf("[CompletionService] Request failed with status {}: {}", status_text(response.status),
                     decode_body_text(response.body, response.header("content-type")));
    }
    auto parsed = read_completion_response(response.body);
    if (!parsed) {
        http::Failure decode;
        decode.kind = http::FailureKind::Decode;
        return failf("[CompletionService] Failed to parse response: {}", decode.text());
    }
    return std::move(*parsed);
}

}  // namespace tarvik
