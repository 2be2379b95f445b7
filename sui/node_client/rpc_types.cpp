/*
 * Decodes node JSON replies into the typed RPC structs. Every reader receives the value and its
 * Path, so error texts name the place that failed. Object readers collect fields through
 * json::Members, test it for a recorded failure, and finish into the built value or that failure.
 * Variant types are chosen by a string tag (dataType, code, type, status), which is read and
 * checked before the other fields. The public from_json functions start each Path at the caller's
 * path text.
 */
#include "sui/node_client/rpc_types.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "common/base58.hpp"
#include "common/base64.hpp"
#include "common/decimal.hpp"

namespace sui {

using tarvik::Error;
using tarvik::Result;
using Json = tarvik::json::Value;
namespace json = tarvik::json;

namespace {

using json::Members;
using json::Path;

// The expected-value text used in both the type error and the value error of read_u64_str.
constexpr std::string_view kDecimalString = "a u64 as a string of decimal digits";

// The message is followed by the path's suffix, so every error built here names its place.
std::unexpected<Error> fail_at(const Path& at, std::string_view what) { return tarvik::fail(std::string(what) + at.suffix()); }

Result<std::uint64_t> read_u64_str(const Json& v, const Path& at) {
    if (!v.is_string()) return json::invalid_type(v, kDecimalString, at);
    // Only a JSON string is accepted here: "42" gives 42, while the number 42 is a type error,
    // unlike in read_u64_either.
    auto n = tarvik::parse_u64_decimal(v.get_ref<const std::string&>());
    if (!n) return json::invalid_value(json::describe(v), kDecimalString, at);
    return *n;
}

// Versions inside owners, raw BCS data and object errors come as JSON
// integers from the node and as strings in its published schema.
Result<std::uint64_t> read_u64_either(const Json& v, const Path& at) {
    // Example: 7 and "7" both give 7, -1 is an invalid value, and 1.5 is a type error because it
    // is not an integer.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return json::invalid_value(json::describe(v), "a u64", at);
    }
    if (v.is_string()) return read_u64_str(v, at);
    return json::invalid_type(v, "a u64", at);
}

// A JSON string made into a value by `parse`; `why(reason)` words a refusal,
// and the place is added to it.
template <class Parse, class Why>
std::invoke_result_t<Parse, std::string_view> read_text_as(const Json& v, const Path& at, Parse&& parse, Why&& why) {
    // A value that is not a string fails here with read_string_view's own message, before parse
    // runs.
    const std::string_view text = TARVIK_TRY(json::read_string_view(v, at));
    auto parsed = parse(text);
    // A parse failure is reworded by why and then followed by the path.
    if (!parsed) return fail_at(at, why(parsed.error().message()));
    return parsed;
}

Result<ObjectID> read_object_id(const Json& v, const Path& at) {
    return read_text_as(v, at, ObjectID::parse, [&](const std::string& reason) {
        return fmt::format("invalid object id {}: {}", json::describe(v), reason);
    });
}

template <class Digest>
Result<Digest> read_digest(const Json& v, const Path& at) {
    return read_text_as(v, at, Digest::parse, [&](const std::string& reason) {
        return fmt::format("invalid digest {}: {}", json::describe(v), reason);
    });
}

Result<std::vector<std::uint8_t>> read_base64(const Json& v, const Path& at) {
    return read_text_as(
        v, at, [](std::string_view text) { return tarvik::base64_decode(text); },
        [](const std::string& reason) { return fmt::format("invalid Base64: {}", reason); });
}

Result<StructTag> read_struct_tag(const Json& v, const Path& at) {
    // StructTag's reason passes through unchanged, with only the place added.
    return read_text_as(v, at, StructTag::parse, [](const std::string& reason) { return reason; });
}

template <class T, class Read>
auto list_of(Read read) {
    // Reads an array whose elements are each decoded by read.
    return [read](const Json& v, const Path& at) { return json::read_list<T>(v, read, at, "an array"); };
}

Result<Owner> read_owner(const Json& v, const Path& at) {
    if (v.is_string()) {
        // Only the exact bare string "Immutable" is an owner; any other string fails.
        if (v.get_ref<const std::string&>() == "Immutable") return ImmutableOwner{};
        return fail_at(at, fmt::format("unknown owner {}", json::describe(v)));
    }
    // An object owner must have exactly one key naming its kind, e.g. {"AddressOwner": "0x…"}.
    if (!v.is_object() || v.size() != 1) return json::invalid_type(v, "an owner", at);
    const auto entry = v.begin();
    const std::string& kind = entry.key();
    const Json& value = entry.value();
    const Path inner = at.key(kind);
    if (kind == "AddressOwner") {
        return AddressOwner{TARVIK_TRY(read_object_id(value, inner))};
    }
    if (kind == "ObjectOwner") {
        return ObjectOwner{TARVIK_TRY(read_object_id(value, inner))};
    }
    if (kind == "Shared") {
        Members o(value, inner);
        const auto initial_shared_version = o.required("initial_shared_version", read_u64_either);
        return o.finish<Owner>(SharedOwner{initial_shared_version});
    }
    if (kind == "ConsensusAddressOwner") {
        Members o(value, inner);
        const auto start_version = o.required("start_version", read_u64_either);
        const auto owner = o.required("owner", read_object_id);
        return o.finish<Owner>(ConsensusAddressOwner{start_version, owner});
    }
    return fail_at(at, fmt::format("unknown owner kind `{}`", kind));
}

Result<std::map<std::string, std::vector<std::uint8_t>>> read_module_map(const Json& v, const Path& at) {
    if (!v.is_object()) return json::invalid_type(v, "an object", at);
    std::map<std::string, std::vector<std::uint8_t>> modules;
    for (const auto& [name, bytes] : v.items()) {
        // Each value is Base64-decoded under its module name, and the std::map orders modules by
        // name. A bad entry stops the whole map.
        modules[name] = TARVIK_TRY(read_base64(bytes, at.key(name)));
    }
    return modules;
}

Result<TypeOrigin> read_type_origin(const Json& v, const Path& at) {
    Members t(v, at);
    TypeOrigin origin;
    origin.module_name = t.required("module_name", json::read_string);
    // Older nodes write "struct_name".
    if (t.find("datatype_name") != nullptr) {
        origin.datatype_name = t.required("datatype_name", json::read_string);
    } else {
        origin.datatype_name = t.required("struct_name", json::read_string);
    }
    origin.package = t.required("package", read_object_id);
    return t.finish(std::move(origin));
}

Result<std::map<ObjectID, UpgradeInfo>> read_linkage_table(const Json& v, const Path& at) {
    if (!v.is_object()) return json::invalid_type(v, "an object", at);
    std::map<ObjectID, UpgradeInfo> table;
    for (const auto& [original, info] : v.items()) {
        const Path entry = at.key(original);
        // The key is wrapped in a JSON string so the object-id reader and its error text can be
        // reused at that key's path.
        const ObjectID original_id = TARVIK_TRY(read_object_id(Json(original), entry));
        Members u(info, entry);
        const auto upgraded_id = u.required("upgraded_id", read_object_id);
        const auto upgraded_version = u.required("upgraded_version", read_u64_either);
        // The first bad entry ends the table; earlier entries are dropped with it.
        if (!u) return u.failure();
        table[original_id] = UpgradeInfo{upgraded_id, upgraded_version};
    }
    return table;
}

Result<RawData> read_raw_data(const Json& v, const Path& at) {
    Members o(v, at);
    const auto kind = o.required("dataType", json::read_string);
    // The tag is checked first, so a missing or non-string dataType fails on its own before any
    // branch.
    if (!o) return o.failure();
    if (kind == "moveObject") {
        RawMoveObject r;
        r.type = o.required("type", json::read_string);
        r.has_public_transfer = o.required("hasPublicTransfer", json::read_bool);
        r.version = o.required("version", read_u64_either);
        r.bcs_bytes = o.required("bcsBytes", read_base64);
        return o.finish<RawData>(std::move(r));
    }
    if (kind == "package") {
        RawMovePackage p;
        p.id = o.required("id", read_object_id);
        // This is the version inside the BCS part. MovePackage::from_object uses the object data's
        // version instead.
        p.version = o.required("version", read_u64_either);
        p.module_map = o.required("moduleMap", read_module_map);
        p.type_origin_table = o.required("typeOriginTable", list_of<TypeOrigin>(read_type_origin));
        p.linkage_table = o.required("linkageTable", read_linkage_table);
        return o.finish<RawData>(std::move(p));
    }
    // The error path points at dataType, not at the object as a whole.
    return fail_at(at.key("dataType"), fmt::format("unknown variant \"{}\", expected \"moveObject\" or \"package\"", kind));
}

Result<SuiObjectData> read_object_data(const Json& v, const Path& at) {
    Members o(v, at);
    SuiObjectData d;
    d.object_id = o.required("objectId", read_object_id);
    // The object's own version must be a decimal string, while versions inside bcs, owners and
    // errors also accept integers.
    d.version = o.required("version", read_u64_str);
    d.digest = o.required("digest", read_digest<ObjectDigest>);
    d.type = o.optional("type", json::read_string);
    d.owner = o.optional("owner", read_owner);
    d.previous_transaction = o.optional("previousTransaction", read_digest<TransactionDigest>);
    d.storage_rebate = o.optional("storageRebate", read_u64_str);
    // Present only when BCS was requested, as get_object does.
    d.bcs = o.optional("bcs", read_raw_data);
    return o.finish(std::move(d));
}

Result<ObjectResponseError> read_object_error(const Json& v, const Path& at) {
    Members o(v, at);
    const auto code = o.required("code", json::read_string);
    if (!o) return o.failure();
    if (code == "notExists") {
        const auto object_id = o.required("object_id", read_object_id);
        return o.finish<ObjectResponseError>(ObjectNotExists{object_id});
    }
    if (code == "deleted") {
        const auto object_id = o.required("object_id", read_object_id);
        const auto version = o.required("version", read_u64_either);
        const auto digest = o.required("digest", read_digest<ObjectDigest>);
        return o.finish<ObjectResponseError>(ObjectDeleted{object_id, version, digest});
    }
    if (code == "dynamicFieldNotFound") {
        const auto parent = o.required("parent_object_id", read_object_id);
        return o.finish<ObjectResponseError>(DynamicFieldNotFound{parent});
    }
    if (code == "displayError") {
        auto error = o.required("error", json::read_string);
        return o.finish<ObjectResponseError>(DisplayError{std::move(error)});
    }
    // unknown carries no fields and returns without finish, so other keys are not looked at.
    if (code == "unknown") return UnknownObjectError{};
    return fail_at(at.key("code"), fmt::format("unknown object error code \"{}\"", code));
}

Result<Coin> read_coin(const Json& v, const Path& at) {
    Members o(v, at);
    Coin c;
    c.coin_type = o.required("coinType", json::read_string);
    c.coin_object_id = o.required("coinObjectId", read_object_id);
    c.version = o.required("version", read_u64_str);
    c.digest = o.required("digest", read_digest<ObjectDigest>);
    // Balance, like version, must be a decimal string.
    c.balance = o.required("balance", read_u64_str);
    c.previous_transaction = o.required("previousTransaction", read_digest<TransactionDigest>);
    return o.finish(std::move(c));
}

Result<ExecutionStatus> read_execution_status(const Json& v, const Path& at) {
    Members s(v, at);
    const auto status = s.required("status", json::read_string);
    if (!s) return s.failure();
    // success returns at once, so any error field is not read.
    if (status == "success") return ExecutionStatus{true, std::nullopt};
    if (status == "failure") {
        auto error = s.required("error", json::read_string);
        return s.finish(ExecutionStatus{false, std::move(error)});
    }
    return fail_at(at.key("status"), fmt::format("unknown variant \"{}\", expected \"success\" or \"failure\"", status));
}

Result<TransactionEffects> read_effects(const Json& v, const Path& at) {
    Members o(v, at);
    TransactionEffects e;
    e.message_version = o.required("messageVersion", json::read_string);
    // The value is checked only when it was read; anything but "v1" fails at messageVersion.
    if (o && e.message_version != "v1") {
        return fail_at(at.key("messageVersion"),
                       fmt::format("unknown variant \"{}\", expected \"v1\"", e.message_version));
    }
    e.status = o.required("status", read_execution_status);
    return o.finish(std::move(e));
}

Result<EventID> read_event_id(const Json& v, const Path& at) {
    Members id(v, at);
    EventID out;
    out.tx_digest = id.required("txDigest", read_digest<TransactionDigest>);
    out.event_seq = id.required("eventSeq", read_u64_str);
    return id.finish(std::move(out));
}

// Newer nodes name the encoding; older ones send Base58 without saying so.
Result<std::vector<std::uint8_t>> read_event_bcs(const Json& v, const Path& at, std::string_view encoding,
                                                 const Path& encoding_at) {
    // Only "base64" and "base58" are accepted; read_event passes "base58" when the key is absent.
    if (encoding == "base64") return read_base64(v, at);
    if (encoding != "base58") {
        return fail_at(encoding_at,
                       fmt::format("unknown variant \"{}\", expected \"base64\" or \"base58\"", encoding));
    }
    return read_text_as(
        v, at, [](std::string_view text) { return tarvik::base58_decode(text); },
        [](const std::string& reason) { return fmt::format("invalid Base58: {}", reason); });
}

Result<SuiEvent> read_event(const Json& v, const Path& at) {
    Members o(v, at);
    SuiEvent e;
    e.id = o.required("id", read_event_id);
    e.package_id = o.required("packageId", read_object_id);
    e.transaction_module = o.required("transactionModule", json::read_string);
    e.sender = o.required("sender", read_object_id);
    e.type = o.required("type", read_struct_tag);
    // Required, but any JSON value, null included, is the event's own.
    e.parsed_json = o.required("parsedJson", json::read_value);
    // bcsEncoding is read before bcs because the bcs decoding depends on it; it defaults to base58
    // when absent.
    const std::string encoding = o.optional("bcsEncoding", json::read_string).value_or("base58");
    e.bcs = o.required("bcs", [&](const Json& bcs, const Path& bcs_at) {
        // An unknown encoding is reported at bcsEncoding, not at bcs.
        return read_event_bcs(bcs, bcs_at, encoding, at.key("bcsEncoding"));
    });
    e.timestamp_ms = o.optional("timestampMs", read_u64_str);
    return o.finish(std::move(e));
}

Result<ObjectChange> read_object_change(const Json& v, const Path& at) {
    Members o(v, at);
    const auto kind = o.required("type", json::read_string);
    if (!o) return o.failure();
    // The field readers are lambdas so that each variant reads only its own keys. Braced
    // initialisers evaluate left to right, so fields are read in the order written.
    auto sender = [&] { return o.required("sender", read_object_id); };
    auto owner = [&](std::string_view key) { return o.required(key, read_owner); };
    auto object_type = [&] { return o.required("objectType", read_struct_tag); };
    auto object_id = [&] { return o.required("objectId", read_object_id); };
    auto version = [&] { return o.required("version", read_u64_str); };
    auto digest = [&] { return o.required("digest", read_digest<ObjectDigest>); };
    using namespace object_change;
    if (kind == "published") {
        // modules is left empty in the initialiser and filled on the next line.
        Published p{o.required("packageId", read_object_id), version(), digest(), {}};
        p.modules = o.required("modules", list_of<std::string>(json::read_string));
        return o.finish<ObjectChange>(std::move(p));
    }
    if (kind == "transferred") {
        return o.finish<ObjectChange>(
            Transferred{sender(), owner("recipient"), object_type(), object_id(), version(), digest()});
    }
    if (kind == "mutated") {
        // Only mutated reads previousVersion.
        return o.finish<ObjectChange>(Mutated{sender(), owner("owner"), object_type(), object_id(), version(),
                                              o.required("previousVersion", read_u64_str), digest()});
    }
    // deleted and wrapped read no owner and no digest.
    if (kind == "deleted") return o.finish<ObjectChange>(Deleted{sender(), object_type(), object_id(), version()});
    if (kind == "wrapped") return o.finish<ObjectChange>(Wrapped{sender(), object_type(), object_id(), version()});
    if (kind == "created") {
        return o.finish<ObjectChange>(
            Created{sender(), owner("owner"), object_type(), object_id(), version(), digest()});
    }
    return fail_at(at.key("type"), fmt::format("unknown object change type \"{}\"", kind));
}

}  // namespace

Result<std::uint64_t> read_u64_string(const Json& value, std::string_view path) {
    // Exposes the decimal-string reader with a root path named by the caller, e.g. "/result".
    return read_u64_str(value, Path::root(path));
}

Result<CoinPage> CoinPage::from_json(const Json& value, std::string_view path) {
    Members o(value, Path::root(path));
    CoinPage page;
    page.data = o.required("data", list_of<Coin>(read_coin));
    page.next_cursor = o.optional("nextCursor", json::read_string);
    page.has_next_page = o.required("hasNextPage", json::read_bool);
    return o.finish(std::move(page));
}

std::string to_string(const ObjectResponseError& error) {
    struct Text {
        std::string operator()(const ObjectNotExists& e) const {
            return fmt::format("Object {} does not exist", e.object_id);
        }
        std::string operator()(const ObjectDeleted& e) const {
            return fmt::format("Object has been deleted object_id: {} at version: {} in digest {}", e.object_id,
                               e.version, e.digest);
        }
        std::string operator()(const DynamicFieldNotFound& e) const {
            return fmt::format("Cannot find dynamic field for parent object {}", e.parent_object_id);
        }
        std::string operator()(const DisplayError& e) const { return fmt::format("Display Error: {}", e.error); }
        std::string operator()(const UnknownObjectError&) const { return "Unknown Error"; }
    };
    // std::visit picks the text for whichever variant error holds.
    return std::visit(Text{}, error);
}

Result<SuiObjectData> SuiObjectResponse::object() const {
    // data wins even when error is also present. With neither present, the text is "Unknown
    // Error".
    if (data) return *data;
    return std::unexpected(Error(to_string(error.value_or(UnknownObjectError{}))));
}

Result<SuiObjectResponse> SuiObjectResponse::from_json(const Json& value, std::string_view path) {
    Members o(value, Path::root(path));
    SuiObjectResponse r;
    // Both are optional, so a reply with neither still decodes; object() reports it as an error.
    r.data = o.optional("data", read_object_data);
    r.error = o.optional("error", read_object_error);
    return o.finish(std::move(r));
}

Result<SuiTransactionBlockResponse> SuiTransactionBlockResponse::from_json(const Json& value, std::string_view path) {
    Members o(value, Path::root(path));
    SuiTransactionBlockResponse r;
    r.digest = o.required("digest", read_digest<TransactionDigest>);
    r.effects = o.optional("effects", read_effects);
    r.events = o.optional("events", list_of<SuiEvent>(read_event));
    r.object_changes = o.optional("objectChanges", list_of<ObjectChange>(read_object_change));
    // The remaining fields are kept as raw JSON without checking their shape.
    r.transaction = o.optional("transaction", json::read_value);
    r.raw_transaction = o.optional("rawTransaction", json::read_value);
    r.balance_changes = o.optional("balanceChanges", json::read_value);
    r.timestamp_ms = o.optional("timestampMs", json::read_value);
    r.confirmed_local_execution = o.optional("confirmedLocalExecution", json::read_value);
    r.checkpoint = o.optional("checkpoint", json::read_value);
    r.errors = o.optional("errors", json::read_value);
    r.raw_effects = o.optional("rawEffects", json::read_value);
    return o.finish(std::move(r));
}

}  // namespace sui
