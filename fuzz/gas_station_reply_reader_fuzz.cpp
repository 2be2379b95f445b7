// The gas station reply reader fed a reply as the channel would: header
// fields and the ends of header blocks, data chunks, the end of the stream,
// resets, GOAWAY and a broken connection, in any order.
//
// The input is a sequence of events, each one opcode byte and its operands:
//   0 name value  a header field; name is one byte, an index into kNames or,
//                 past them, a length byte and that many bytes; value is a
//                 two-byte big-endian length and its bytes
//   1 / 2         the end of a header block, without / with end of stream
//   3 / 4 len     a data chunk (two-byte length and its bytes), without / with
//                 end of stream
//   5             end of stream on its own
//   6 code        the stream reset with a four-byte HTTP/2 error code
//   7 code        GOAWAY that left the call out, with its error code
//   8             the connection broke

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "src/gas_station/reply_reader.hpp"

namespace {

using tarvik::gas_station::Code;
using tarvik::gas_station::ReplyReader;
using tarvik::gas_station::Status;

constexpr std::string_view kNames[] = {":status", "grpc-status", "grpc-message", "grpc-encoding", "content-type"};

class Input {
public:
    explicit Input(std::string_view bytes) : rest_(bytes) {}
    bool empty() const { return rest_.empty(); }

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::uint32_t number(int bytes) {
        std::uint32_t n = 0;
        for (int i = 0; i < bytes; ++i) n = (n << 8) | byte();
        return n;
    }
    std::string_view take(std::size_t n) {
        const auto out = rest_.substr(0, n);
        rest_.remove_prefix(out.size());
        return out;
    }

private:
    std::string_view rest_;
};

// A reset or a GOAWAY ends the call with a status named after its error code.
Status ended_by(std::uint32_t error_code, Code code) {
    const std::string name = tarvik::gas_station::http2_error_name(error_code);
    FUZZ_CHECK(!name.empty());
    return {code, name, std::nullopt};
}

std::string length_prefix(std::size_t length) {
    std::string prefix(5, '\0');
    for (std::size_t i = 0; i < 4; ++i) prefix[1 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(tarvik::fuzz::as_text(data, size));
    ReplyReader reader;
    std::string all_data;  // every data chunk fed, in order

    while (!in.empty()) {
        const bool was_done = reader.done();
        bool must_be_done = false;
        const int op = in.byte() % 9;
        switch (op) {
            case 0: {
                const std::uint8_t pick = in.byte();
                std::string_view name;
                if (pick < std::size(kNames)) {
                    name = kNames[pick];
                } else {
                    name = in.take(in.byte());
                }
                const std::string_view value = in.take(in.number(2));
                reader.header(name, value);
                break;
            }
            case 1: reader.headers_end(false); break;
            case 2:
                reader.headers_end(true);
                must_be_done = true;
                break;
            case 3:
            case 4: {
                const bool end_stream = op == 4;
                const std::string_view chunk = in.take(in.number(2));
                all_data.append(chunk);
                reader.data(chunk);
                if (end_stream) reader.end_stream();
                must_be_done = end_stream;
                break;
            }
            case 5:
                reader.end_stream();
                must_be_done = true;
                break;
            case 6: {
                const std::uint32_t error_code = in.number(4);
                reader.fail(ended_by(error_code, tarvik::gas_station::code_of_http2_error(error_code)));
                break;
            }
            case 7: reader.fail(ended_by(in.number(4), Code::Unavailable)); break;
            case 8: reader.fail({Code::Unavailable, "connection broken", std::nullopt}); break;
        }
        // A decided call stays decided; the end of the stream always decides it.
        FUZZ_CHECK(!was_done || reader.done());
        FUZZ_CHECK(!must_be_done || reader.done());
    }
    if (!reader.done()) reader.fail({Code::DeadlineExceeded, "no end", std::nullopt});
    FUZZ_CHECK(reader.done());

    const auto outcome = reader.take();
    if (outcome) {
        // The first message, exactly as framed in what arrived.
        FUZZ_CHECK(outcome->size() <= tarvik::gas_station::kMaxReplyBytes);
        FUZZ_CHECK(all_data.find(length_prefix(outcome->size()) + *outcome) != std::string::npos);
    } else {
        // A failed call never reads as a success, and its text can be logged.
        FUZZ_CHECK(outcome.error().code != Code::Ok);
        FUZZ_CHECK(outcome.error().text().starts_with("code: '"));
    }
    return 0;
}
