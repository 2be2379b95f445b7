// The result of sui_getObject: object data or an error object.

#include "fuzz/check.hpp"
#include "fuzz/json_input.hpp"
#include "sui/node_client/rpc_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tarvik::fuzz::parse_json(tarvik::fuzz::as_text(data, size));
    if (!value) return 0;
    // A response that reads may still fail to yield an object, and when it does it must say why.
    auto response = sui::SuiObjectResponse::from_json(*value, "/result");
    tarvik::fuzz::check_refused_with_message(response);
    if (!response) return 0;
    auto object = response->object();
    tarvik::fuzz::check_refused_with_message(object);
    // An error object, when present, must print as non-empty text.
    if (response->error) FUZZ_CHECK(!sui::to_string(*response->error).empty());
    if (object) {
        // The reference built from the object must carry the object's own id and version.
        const auto ref = object->object_ref();
        FUZZ_CHECK(ref.object_id == object->object_id && ref.version == object->version);
    }
    return 0;
}
