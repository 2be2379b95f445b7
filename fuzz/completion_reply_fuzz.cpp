// The completion service's reply body. What the strict reader accepts must
// read the same with a plain JSON parse.

#include <nlohmann/json.hpp>

#include "fuzz/check.hpp"
#include "src/completion_service/completion_service_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = tarvik::fuzz::as_text(data, size);
    auto reply = tarvik::read_completion_response(body);
    if (!reply) return 0;

    nlohmann::json value;
    try {
        value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond a double's range, which the reader ignores where
        // it is not a field; the plain parse refuses it.
        FUZZ_CHECK(e.id == 406);
        return 0;
    } catch (const nlohmann::json::exception&) {
        FUZZ_CHECK(false && "accepted a body that is not JSON");
    }
    if (value.is_array()) {
        FUZZ_CHECK(value.size() == 3);
        FUZZ_CHECK(value[0] == reply->id && value[1] == reply->status && value[2] == reply->proof_hash);
    } else {
        FUZZ_CHECK(value.is_object());
        FUZZ_CHECK(value.at("id") == reply->id && value.at("status") == reply->status &&
                   value.at("proof_hash") == reply->proof_hash);
    }
    return 0;
}
