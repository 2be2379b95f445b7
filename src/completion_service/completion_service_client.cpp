#include "src/completion_service/completion_service_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/charset.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

static constexpr std::string_view kLogTarget = "tarvik::completion_service";

namespace tarvik {

namespace {

constexpr std::string_view kPath = "/complete/create-sweep-account";
// A reply, whatever its status, is read up to this many bytes: a report's
// answer is three short texts, and an error body goes whole into one record.
constexpr std::size_t kMaxReplyBody = std::size_t{1} << 20;

bool is_success(int status) { return status >= 200 && status <= 299; }

using ascii::is_digit;

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

bool beyond_double(std::string_view number) {
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    return ec == std::errc::result_out_of_range;
}

// Where the run of characters that a number may hold, starting at `from`, ends.
std::size_t number_run_end(std::string_view body, std::size_t from) {
    auto in_number = [](char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; };
    while (from < body.size() && in_number(body[from])) ++from;
    return from;
}

// The JSON reader stops at a number beyond a double's range ("1e999"), yet a
// member that is not a field may hold any value. So each such number outside
// a string is written as 0 before the body is read: a field refuses 0 as it
// refuses any number, and other members are ignored. A run that is not one
// whole JSON number ("01e999", "1e999.5") is left for the reader to refuse.
// nullopt when the body holds no such number.
std::optional<std::string> beyond_range_as_zero(std::string_view body) {
    std::optional<std::string> out;
    std::size_t copied = 0;  // body up to here is in `out` already
    bool in_string = false;
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (in_string) {
            // The character after a backslash never ends the string.
            in_string = c != '"';
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            in_string = c == '"';
            ++i;
            continue;
        }
        const std::size_t end = number_run_end(body, i);
        const std::string_view run = body.substr(i, end - i);
        if (is_json_number(run) && beyond_double(run)) {
            if (!out) out.emplace();
            out->append(body.substr(copied, i - copied));
            out->append("0");
            copied = end;
        }
        i = end;
    }
    if (out) out->append(body.substr(copied));
    return out;
}

// Walks the parse events once; a plain DOM would merge a repeated key and hide it.
class ResponseReader final : public nlohmann::json_sax<json::Value> {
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
        static constexpr std::array<std::string_view, 3> kNames{"id", "status", "proof_hash"};
        const auto found = std::ranges::find(kNames, name);
        if (found == kNames.end()) return true;
        const auto index = static_cast<std::size_t>(found - kNames.begin());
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

// The message of a report whose HTTP call failed.
std::string call_failure_message(const http::Failure& failure) {
    using Kind = http::FailureKind;
    if (failure.kind != Kind::Body && failure.kind != Kind::Decode && failure.kind != Kind::ReplyTooLarge) {
        return fmt::format("[CompletionService] HTTP request failed: {}", failure.text());
    }
    // A body that breaks off cannot be read to its end: it reads as a body
    // error, without the URL. One past the bound says so with the bound,
    // rather than filling the record.
    const bool too_large = failure.kind == Kind::ReplyTooLarge;
    std::string unread = http::class_text(failure.kind == Kind::Decode ? Kind::Decode : Kind::Body);
    if (too_large && !failure.causes.empty()) unread += fmt::format(": {}", failure.causes.front());
    // Under an error status the status still leads.
    if (failure.status && !is_success(*failure.status)) {
        return fmt::format("[CompletionService] Request failed with status {}: {}", http::status_text(*failure.status),
                           too_large ? unread : std::string());
    }
    return fmt::format("[CompletionService] Failed to parse response: {}", unread);
}

}  // namespace

std::string completion_request_body(const CreateSweepAccountRequest& request) {
    json::Value body;
    body["sui_address"] = request.sui_address;
    body["msg_version"] = static_cast<unsigned>(request.msg_version);
    body["msg_id"] = request.msg_id;
    body["inbox_msg_hash"] = request.inbox_msg_hash;
    // Replace rather than throw: the texts come from our own hex, but a stray byte must not abort a report.
    return body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::optional<CompletionResponse> read_completion_response(std::string_view body) {
    const auto rewritten = beyond_range_as_zero(body);
    if (rewritten) body = *rewritten;
    ResponseReader reader;
    if (!json::parse_events(body, reader) || !reader.accepted()) return std::nullopt;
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
    auto client = TARVIK_TRY(http::Client::create(std::move(options)));
    return CompletionServiceClient(std::string(base_url), std::move(client));
}

Result<CompletionResponse> CompletionServiceClient::create_sweep_account(
    const CreateSweepAccountRequest& request) const {
    http::Request post;
    post.method = "POST";
    post.url = base_url_ + std::string(kPath);
    post.headers = {{"content-type", "application/json"}};
    post.body = completion_request_body(request);

    log::info(kLogTarget, "[CompletionService] Sending create-sweep-account request for {}",
              request.sui_address);

    auto reply = http_client_->send(post);
    if (!reply) return fail(call_failure_message(reply.error()));

    const http::Response& response = *reply;
    if (!is_success(response.status)) {
        return failf("[CompletionService] Request failed with status {}: {}", http::status_text(response.status),
                     decode_body_text(response.body, response.header("content-type")));
    }
    auto parsed = read_completion_response(response.body);
    if (!parsed) {
        return failf("[CompletionService] Failed to parse response: {}", http::class_text(http::FailureKind::Decode));
    }
    return std::move(*parsed);
}

}  // namespace tarvik
