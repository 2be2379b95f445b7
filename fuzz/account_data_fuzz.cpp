// Account data as a node sends it: Base58, Base64 or Base64 of Zstandard
// frames. The first byte picks the form; for Zstandard the rest is the
// compressed bytes themselves, so mutations hit the frame format.

#include <string>

#include "common/base64.hpp"
#include "fuzz/check.hpp"
#include "rpc-client-api/account.hpp"

using brevane::UiAccountDataView;
using brevane::UiAccountEncoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::string_view rest = tarvik::fuzz::as_text(data + 1, size - 1);

    UiAccountDataView view;
    std::string text(rest);
    switch (selector % 6) {
        case 0:
            view = {UiAccountDataView::Form::Base58Text, {}, UiAccountEncoding::Base58};
            break;
        case 1:
            view = {UiAccountDataView::Form::Binary, {}, UiAccountEncoding::Base58};
            break;
        case 2:
            view = {UiAccountDataView::Form::Binary, {}, UiAccountEncoding::Base64};
            break;
        case 3:
            view = {UiAccountDataView::Form::Binary, {}, UiAccountEncoding::Base64Zstd};
            break;
        case 4:
            view = {UiAccountDataView::Form::Binary, {}, UiAccountEncoding::Base64Zstd};
            text = tarvik::base64_encode(rest);
            break;
        default:
            view = {UiAccountDataView::Form::ParsedJson, {}, UiAccountEncoding::JsonParsed};
            break;
    }
    view.text = text;
    auto bytes = brevane::decode_account_data(view);
    tarvik::fuzz::check_refused_with_message(bytes);
    if (bytes) FUZZ_CHECK(bytes->size() <= brevane::kMaxAccountDataLen);
    if (view.form == UiAccountDataView::Form::ParsedJson) FUZZ_CHECK(!bytes);
    return 0;
}
