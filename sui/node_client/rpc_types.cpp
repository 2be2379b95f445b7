#include "sui/node_client/rpc_types.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/base58.hpp"
#include "common/base64.hpp"

namespace sui {

using tarvik::Error;
using tarvik::Result;
using Json = nlohmann::ordered_json;

namespace {

// Thrown inside the readers only; every public reader turns it into an Error.
struct DecodeFailure {
    std::string message;
};

std::string at(std::string_view path) { return path.empty() ? std::string("at the top level") : fmt::format("at {}", path); }

[[noreturn]] void fail_at(std::string_view path, std::string_view what) {
    throw DecodeFailure{fmt::format("{} {}", what, at(path))};
}

[[noreturn]] void wrong_type(const Json& v, std::string_view expected, std::string_view path) {
    fail_at(path, fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
}

std::string child(std::string_view path, std::string_view key) {
    // JSON pointer escapes, so that odd keys still name one place.
    std::string out(path);
    out += '/';
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

std::string child(std::string_view path, std::size_t index) { return fmt::format("{}/{}", path, index); }

// An object being read: required and optional members with their paths.
class Obj {
public:
    Obj(const Json& v, std::string_view path, std::string_view what = "an object") : v_(v), path_(path) {
        if (!v.is_object()) wrong_type(v, what, path);
    }
    const std::string& path() const { return path_; }
    std::string path(std::string_view key) const { return child(path_, key); }

    // Absent and null alike read as absent.
    const Json* opt(std::string_view key) const {
        auto it = v_.find(key);
        if (it == v_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    const Json& req(std::string_view key) const {
        auto it = v_.find(key);
        if (it == v_.end()) fail_at(path_, fmt::format("missing field `{}`", key));
        return *it;
    }

private:
    const Json& v_;
    std::string path_;
};

const std::string& read_string(const Json& v, std::string_view path) {
    if (!v.is_string()) wrong_type(v, "a string", path);
    return v.get_ref<const std::string&>();
}

bool read_bool(const Json& v, std::string_view path) {
    if (!v.is_boolean()) wrong_type(v, "a boolean", path);
    return v.get<bool>();
}

std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::uint64_t read_u64_str(const Json& v, std::string_view path) {
    if (!v.is_string()) wrong_type(v, "a u64 as a string of decimal digits", path);
    auto n = parse_decimal(v.get_ref<const std::string&>());
    if (!n) fail_at(path, fmt::format("invalid value: {}, expected a u64 as a string of decimal digits", describe_json_value(v)));
    return *n;
}

// Versions inside owners, raw BCS data and object errors come as JSON
// integers from the node and as strings in its published schema.
std::uint64_t read_u64_either(const Json& v, std::string_view path) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        fail_at(path, fmt::format("invalid value: {}, expected a u64", describe_json_value(v)));
    }
    if (v.is_string()) return read_u64_str(v, path);
    wrong_type(v, "a u64", path);
}

ObjectID read_object_id(const Json& v, std::string_view path) {
    const auto& text = read_string(v, path);
    auto id = ObjectID::parse(text);
    if (!id) fail_at(path, fmt::format("invalid object id {}: {}", describe_json_value(v), id.error().message()));
    return *id;
}

template <class Digest>
Digest read_digest(const Json& v, std::string_view path) {
    const auto& text = read_string(v, path);
    auto d = Digest::parse(text);
    if (!d) fail_at(path, fmt::format("invalid digest {}: {}", describe_json_value(v), d.error().message()));
    return *d;
}

std::vector<std::uint8_t> read_base64(const Json& v, std::string_view path) {
    const auto& text = read_string(v, path);
    auto bytes = tarvik::base64_decode(text);
    if (!bytes) fail_at(path, fmt::format("invalid Base64: {}", bytes.error().message()));
    return std::move(*bytes);
}

StructTag read_struct_tag(const Json& v, std::string_view path) {
    const auto& text = read_string(v, path);
    auto tag = StructTag::parse(text);
    if (!tag) fail_at(path, tag.error().message());
    return std::move(*tag);
}

const Json& read_array(const Json& v, std::string_view path) {
    if (!v.is_array()) wrong_type(v, "an array", path);
    return v;
}

// Runs a reader and turns its failure into an Error.
template <class F>
auto guarded(F&& read) -> Result<decltype(read())> {
    try {
        return read();
    } catch (const DecodeFailure& f) {
        return std::unexpected(Error(f.message));
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()));
    }
}

}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "value";
    }
}

Result<StructTag> StructTag::parse(std::string_view text) {
    auto type = parse_move_type(text);
    if (!type) return std::unexpected(std::move(type.error()));
    if (type->kind != MoveTypeTag::Kind::Struct) return tarvik::failf("'{}' is not a struct type", text);
    return StructTag{type->address, std::move(type->module), std::move(type->name), std::move(type->type_params)};
}

std::string StructTag::to_string() const { return move_datatype_text(address, module, name, type_params); }

namespace {

Owner read_owner(const Json& v, std::string_view path) {
    if (v.is_string()) {
        if (v.get_ref<const std::string&>() == "Immutable") return ImmutableOwner{};
        fail_at(path, fmt::format("unknown owner {}", describe_json_value(v)));
    }
    if (!v.is_object() || v.size() != 1) wrong_type(v, "an owner", path);
    const auto entry = v.begin();
    const std::string& kind = entry.key();
    const Json& value = entry.value();
    const auto inner = child(path, kind);
    if (kind == "AddressOwner") return AddressOwner{read_object_id(value, inner)};
    if (kind == "ObjectOwner") return ObjectOwner{read_object_id(value, inner)};
    if (kind == "Shared") {
        Obj o(value, inner);
        return SharedOwner{read_u64_either(o.req("initial_shared_version"), o.path("initial_shared_version"))};
    }
    if (kind == "ConsensusAddressOwner") {
        Obj o(value, inner);
        return ConsensusAddressOwner{read_u64_either(o.req("start_version"), o.path("start_version")),
                                     read_object_id(o.req("owner"), o.path("owner"))};
    }
    fail_at(path, fmt::format("unknown owner kind `{}`", kind));
}

RawData read_raw_data(const Json& v, std::string_view path) {
    Obj o(v, path);
    const auto& kind = read_string(o.req("dataType"), o.path("dataType"));
    if (kind == "moveObject") {
        RawMoveObject r;
        r.type = read_string(o.req("type"), o.path("type"));
        r.has_public_transfer = read_bool(o.req("hasPublicTransfer"), o.path("hasPublicTransfer"));
        r.version = read_u64_either(o.req("version"), o.path("version"));
        r.bcs_bytes = read_base64(o.req("bcsBytes"), o.path("bcsBytes"));
        return r;
    }
    if (kind == "package") {
        RawMovePackage p;
        p.id = read_object_id(o.req("id"), o.path("id"));
        p.version = read_u64_either(o.req("version"), o.path("version"));
        Obj modules(o.req("moduleMap"), o.path("moduleMap"));
        for (const auto& [name, bytes] : o.req("moduleMap").items()) {
            p.module_map[name] = read_base64(bytes, modules.path(name));
        }
        const auto origins_path = o.path("typeOriginTable");
        const auto& origins = read_array(o.req("typeOriginTable"), origins_path);
        for (std::size_t i = 0; i < origins.size(); ++i) {
            Obj t(origins[i], child(origins_path, i));
            TypeOrigin origin;
            origin.module_name = read_string(t.req("module_name"), t.path("module_name"));
            // Older nodes write "struct_name".
            if (const Json* name = t.opt("datatype_name")) {
                origin.datatype_name = read_string(*name, t.path("datatype_name"));
            } else {
                origin.datatype_name = read_string(t.req("struct_name"), t.path("struct_name"));
            }
            origin.package = read_object_id(t.req("package"), t.path("package"));
            p.type_origin_table.push_back(std::move(origin));
        }
        Obj linkage(o.req("linkageTable"), o.path("linkageTable"));
        for (const auto& [original, info] : o.req("linkageTable").items()) {
            const auto entry_path = linkage.path(original);
            const auto original_id = read_object_id(Json(original), entry_path);
            Obj u(info, entry_path);
            p.linkage_table[original_id] =
                UpgradeInfo{read_object_id(u.req("upgraded_id"), u.path("upgraded_id")),
                            read_u64_either(u.req("upgraded_version"), u.path("upgraded_version"))};
        }
        return p;
    }
    fail_at(o.path("dataType"), fmt::format("unknown variant \"{}\", expected \"moveObject\" or \"package\"", kind));
}

SuiObjectData read_object_data(const Json& v, std::string_view path) {
    Obj o(v, path);
    SuiObjectData d;
    d.object_id = read_object_id(o.req("objectId"), o.path("objectId"));
    d.version = read_u64_str(o.req("version"), o.path("version"));
    d.digest = read_digest<ObjectDigest>(o.req("digest"), o.path("digest"));
    if (const Json* t = o.opt("type")) d.type = read_string(*t, o.path("type"));
    if (const Json* w = o.opt("owner")) d.owner = read_owner(*w, o.path("owner"));
    if (const Json* p = o.opt("previousTransaction")) {
        d.previous_transaction = read_digest<TransactionDigest>(*p, o.path("previousTransaction"));
    }
    if (const Json* r = o.opt("storageRebate")) d.storage_rebate = read_u64_str(*r, o.path("storageRebate"));
    if (const Json* b = o.opt("bcs")) d.bcs = read_raw_data(*b, o.path("bcs"));
    return d;
}

ObjectResponseError read_object_error(const Json& v, std::string_view path) {
    Obj o(v, path);
    const auto& code = read_string(o.req("code"), o.path("code"));
    if (code == "notExists") return ObjectNotExists{read_object_id(o.req("object_id"), o.path("object_id"))};
    if (code == "deleted") {
        return ObjectDeleted{read_object_id(o.req("object_id"), o.path("object_id")),
                             read_u64_either(o.req("version"), o.path("version")),
                             read_digest<ObjectDigest>(o.req("digest"), o.path("digest"))};
    }
    if (code == "dynamicFieldNotFound") {
        return DynamicFieldNotFound{read_object_id(o.req("parent_object_id"), o.path("parent_object_id"))};
    }
    if (code == "displayError") return DisplayError{read_string(o.req("error"), o.path("error"))};
    if (code == "unknown") return UnknownObjectError{};
    fail_at(o.path("code"), fmt::format("unknown object error code \"{}\"", code));
}

Coin read_coin(const Json& v, std::string_view path) {
    Obj o(v, path);
    Coin c;
    c.coin_type = read_string(o.req("coinType"), o.path("coinType"));
    c.coin_object_id = read_object_id(o.req("coinObjectId"), o.path("coinObjectId"));
    c.version = read_u64_str(o.req("version"), o.path("version"));
    c.digest = read_digest<ObjectDigest>(o.req("digest"), o.path("digest"));
    c.balance = read_u64_str(o.req("balance"), o.path("balance"));
    c.previous_transaction = read_digest<TransactionDigest>(o.req("previousTransaction"), o.path("previousTransaction"));
    return c;
}

TransactionEffects read_effects(const Json& v, std::string_view path) {
    Obj o(v, path);
    TransactionEffects e;
    e.message_version = read_string(o.req("messageVersion"), o.path("messageVersion"));
    if (e.message_version != "v1") {
        fail_at(o.path("messageVersion"), fmt::format("unknown variant \"{}\", expected \"v1\"", e.message_version));
    }
    Obj s(o.req("status"), o.path("status"));
    const auto& status = read_string(s.req("status"), s.path("status"));
    if (status == "success") {
        e.status.success = true;
    } else if (status == "failure") {
        e.status.error = read_string(s.req("error"), s.path("error"));
    } else {
        fail_at(s.path("status"), fmt::format("unknown variant \"{}\", expected \"success\" or \"failure\"", status));
    }
    return e;
}

SuiEvent read_event(const Json& v, std::string_view path) {
    Obj o(v, path);
    SuiEvent e;
    Obj id(o.req("id"), o.path("id"));
    e.id.tx_digest = read_digest<TransactionDigest>(id.req("txDigest"), id.path("txDigest"));
    e.id.event_seq = read_u64_str(id.req("eventSeq"), id.path("eventSeq"));
    e.package_id = read_object_id(o.req("packageId"), o.path("packageId"));
    e.transaction_module = read_string(o.req("transactionModule"), o.path("transactionModule"));
    e.sender = read_object_id(o.req("sender"), o.path("sender"));
    e.type = read_struct_tag(o.req("type"), o.path("type"));
    // Required, but any JSON value, null included, is the event's own.
    e.parsed_json = o.req("parsedJson");
    // Newer nodes name the encoding; older ones send Base58 without saying so.
    std::string encoding = "base58";
    if (const Json* enc = o.opt("bcsEncoding")) encoding = read_string(*enc, o.path("bcsEncoding"));
    const auto bcs_path = o.path("bcs");
    const Json& bcs = o.req("bcs");
    if (encoding == "base64") {
        e.bcs = read_base64(bcs, bcs_path);
    } else if (encoding == "base58") {
        auto bytes = tarvik::base58_decode(read_string(bcs, bcs_path));
        if (!bytes) fail_at(bcs_path, fmt::format("invalid Base58: {}", bytes.error().message()));
        e.bcs = std::move(*bytes);
    } else {
        fail_at(o.path("bcsEncoding"), fmt::format("unknown variant \"{}\", expected \"base64\" or \"base58\"", encoding));
    }
    if (const Json* t = o.opt("timestampMs")) e.timestamp_ms = read_u64_str(*t, o.path("timestampMs"));
    return e;
}

ObjectChange read_object_change(const Json& v, std::string_view path) {
    Obj o(v, path);
    const auto& kind = read_string(o.req("type"), o.path("type"));
    auto sender = [&] { return read_object_id(o.req("sender"), o.path("sender")); };
    auto object_type = [&] { return read_struct_tag(o.req("objectType"), o.path("objectType")); };
    auto object_id = [&] { return read_object_id(o.req("objectId"), o.path("objectId")); };
    auto version = [&] { return read_u64_str(o.req("version"), o.path("version")); };
    auto digest = [&] { return read_digest<ObjectDigest>(o.req("digest"), o.path("digest")); };
    if (kind == "published") {
        object_change::Published p{read_object_id(o.req("packageId"), o.path("packageId")), version(), digest(), {}};
        const auto modules_path = o.path("modules");
        const auto& modules = read_array(o.req("modules"), modules_path);
        for (std::size_t i = 0; i < modules.size(); ++i) {
            p.modules.push_back(read_string(modules[i], child(modules_path, i)));
        }
        return p;
    }
    if (kind == "transferred") {
        return object_change::Transferred{sender(), read_owner(o.req("recipient"), o.path("recipient")),
                                          object_type(), object_id(), version(), digest()};
    }
    if (kind == "mutated") {
        return object_change::Mutated{sender(),    read_owner(o.req("owner"), o.path("owner")),
                                      object_type(), object_id(), version(),
                                      read_u64_str(o.req("previousVersion"), o.path("previousVersion")),
                                      digest()};
    }
    if (kind == "deleted") return object_change::Deleted{sender(), object_type(), object_id(), version()};
    if (kind == "wrapped") return object_change::Wrapped{sender(), object_type(), object_id(), version()};
    if (kind == "created") {
        return object_change::Created{sender(), read_owner(o.req("owner"), o.path("owner")), object_type(),
                                      object_id(), version(), digest()};
    }
    fail_at(o.path("type"), fmt::format("unknown object change type \"{}\"", kind));
}

template <class T, class F>
std::vector<T> read_list(const Json& v, std::string_view path, F read_one) {
    const auto& items = read_array(v, path);
    std::vector<T> out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back(read_one(items[i], child(path, i)));
    return out;
}

}  // namespace

Result<std::uint64_t> read_u64_string(const Json& value, std::string_view path) {
    return guarded([&] { return read_u64_str(value, path); });
}

Result<CoinPage> CoinPage::from_json(const Json& value, std::string_view path) {
    return guarded([&] {
        Obj o(value, path);
        CoinPage page;
        page.data = read_list<Coin>(o.req("data"), o.path("data"), read_coin);
        if (const Json* c = o.opt("nextCursor")) page.next_cursor = read_string(*c, o.path("nextCursor"));
        page.has_next_page = read_bool(o.req("hasNextPage"), o.path("hasNextPage"));
        return page;
    });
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
    return std::visit(Text{}, error);
}

Result<SuiObjectData> SuiObjectResponse::object() const {
    if (data) return *data;
    return std::unexpected(Error(to_string(error.value_or(UnknownObjectError{}))));
}

Result<SuiObjectResponse> SuiObjectResponse::from_json(const Json& value, std::string_view path) {
    return guarded([&] {
        Obj o(value, path);
        SuiObjectResponse r;
        if (const Json* d = o.opt("data")) r.data = read_object_data(*d, o.path("data"));
        if (const Json* e = o.opt("error")) r.error = read_object_error(*e, o.path("error"));
        return r;
    });
}

Result<SuiTransactionBlockResponse> SuiTransactionBlockResponse::from_json(const Json& value, std::string_view path) {
    return guarded([&] {
        Obj o(value, path);
        SuiTransactionBlockResponse r;
        r.digest = read_digest<TransactionDigest>(o.req("digest"), o.path("digest"));
        if (const Json* e = o.opt("effects")) r.effects = read_effects(*e, o.path("effects"));
        if (const Json* e = o.opt("events")) r.events = read_list<SuiEvent>(*e, o.path("events"), read_event);
        if (const Json* c = o.opt("objectChanges")) {
            r.object_changes = read_list<ObjectChange>(*c, o.path("objectChanges"), read_object_change);
        }
        auto keep = [&](std::string_view key, std::optional<Json>& into) {
            if (const Json* j = o.opt(key)) into = *j;
        };
        keep("transaction", r.transaction);
        keep("rawTransaction", r.raw_transaction);
        keep("balanceChanges", r.balance_changes);
        keep("timestampMs", r.timestamp_ms);
        keep("confirmedLocalExecution", r.confirmed_local_execution);
        keep("checkpoint", r.checkpoint);
        keep("errors", r.errors);
        keep("rawEffects", r.raw_effects);
        return r;
    });
}

}  // namespace sui
