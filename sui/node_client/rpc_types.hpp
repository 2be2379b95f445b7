#pragma once
// Replies of the Sui full-node JSON-RPC methods that the service reads, and
// their JSON readers. A reader refuses a value whose present keys do not have
// the expected forms; an optional key that is absent or null reads as absent.
// Reader messages name the offending place as a JSON pointer below `path`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/move_type.hpp"

namespace sui {

// A u64 that Sui writes as a JSON string of decimal digits (an optional "+"
// first); a JSON number is refused.
tarvik::Result<std::uint64_t> read_u64_string(const tarvik::json::Value& value, std::string_view path = "");

// ---- coins ----

struct Coin {
    std::string coin_type;
    ObjectID coin_object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
    std::uint64_t balance = 0;
    TransactionDigest previous_transaction;

    ObjectRef object_ref() const { return {coin_object_id, version, digest}; }
};

struct CoinPage {
    std::vector<Coin> data;
    std::optional<std::string> next_cursor;
    bool has_next_page = false;

    static tarvik::Result<CoinPage> from_json(const tarvik::json::Value& value, std::string_view path = "");
};

// ---- objects ----

struct AddressOwner {
    SuiAddress address;
};
struct ObjectOwner {
    ObjectID parent;
};
struct SharedOwner {
    SequenceNumber initial_shared_version = 0;
};
struct ImmutableOwner {};
// Owned by an address but sequenced by consensus; `start_version` plays the
// part of a shared object's initial version.
struct ConsensusAddressOwner {
    SequenceNumber start_version = 0;
    SuiAddress owner;
};
using Owner = std::variant<AddressOwner, ObjectOwner, SharedOwner, ImmutableOwner, ConsensusAddressOwner>;

struct RawMoveObject {
    std::string type;
    bool has_public_transfer = false;
    SequenceNumber version = 0;
    std::vector<std::uint8_t> bcs_bytes;
};

struct TypeOrigin {
    std::string module_name;
    std::string datatype_name;
    ObjectID package;
};

struct UpgradeInfo {
    ObjectID upgraded_id;
    SequenceNumber upgraded_version = 0;
};

struct RawMovePackage {
    ObjectID id;
    SequenceNumber version = 0;
    std::map<std::string, std::vector<std::uint8_t>> module_map;  // module name -> compiled bytes
    std::vector<TypeOrigin> type_origin_table;
    std::map<ObjectID, UpgradeInfo> linkage_table;  // keyed by the dependency's original id
};

using RawData = std::variant<RawMoveObject, RawMovePackage>;

struct SuiObjectData {
    ObjectID object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
    std::optional<std::string> type;  // "package", or the struct type as the node writes it
    std::optional<Owner> owner;
    std::optional<TransactionDigest> previous_transaction;
    std::optional<std::uint64_t> storage_rebate;
    std::optional<RawData> bcs;

    ObjectRef object_ref() const { return {object_id, version, digest}; }
};

struct ObjectNotExists {
    ObjectID object_id;
};
struct ObjectDeleted {
    ObjectID object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
};
struct DynamicFieldNotFound {
    ObjectID parent_object_id;
};
struct DisplayError {
    std::string error;
};
struct UnknownObjectError {};
using ObjectResponseError =
    std::variant<ObjectNotExists, ObjectDeleted, DynamicFieldNotFound, DisplayError, UnknownObjectError>;

// "Object {} does not exist", "Unknown Error" and the like.
std::string to_string(const ObjectResponseError& error);

struct SuiObjectResponse {
    std::optional<SuiObjectData> data;
    std::optional<ObjectResponseError> error;

    // The object data, or an error whose message is the error object's text
    // ("Unknown Error" when the reply has neither).
    tarvik::Result<SuiObjectData> object() const;

    static tarvik::Result<SuiObjectResponse> from_json(const tarvik::json::Value& value,
                                                       std::string_view path = "");
};

// ---- transactions ----

struct ExecutionStatus {
    bool success = false;
    std::optional<std::string> error;  // only with a failure
};

struct TransactionEffects {
    std::string message_version;  // "v1"
    ExecutionStatus status;
};

struct EventID {
    TransactionDigest tx_digest;
    std::uint64_t event_seq = 0;
};

struct SuiEvent {
    EventID id;
    ObjectID package_id;
    std::string transaction_module;
    SuiAddress sender;
    StructTag type;
    tarvik::json::Value parsed_json;  // the event's fields as the node wrote them (required; may be null)
    std::vector<std::uint8_t> bcs;
    std::optional<std::uint64_t> timestamp_ms;
};

namespace object_change {

struct Published {
    ObjectID package_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
    std::vector<std::string> modules;
};
struct Transferred {
    SuiAddress sender;
    Owner recipient;
    StructTag object_type;
    ObjectID object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
};
struct Mutated {
    SuiAddress sender;
    Owner owner;
    StructTag object_type;
    ObjectID object_id;
    SequenceNumber version = 0;
    SequenceNumber previous_version = 0;
    ObjectDigest digest;
};
struct Deleted {
    SuiAddress sender;
    StructTag object_type;
    ObjectID object_id;
    SequenceNumber version = 0;
};
struct Wrapped {
    SuiAddress sender;
    StructTag object_type;
    ObjectID object_id;
    SequenceNumber version = 0;
};
struct Created {
    SuiAddress sender;
    Owner owner;
    StructTag object_type;
    ObjectID object_id;
    SequenceNumber version = 0;
    ObjectDigest digest;
};

}  // namespace object_change

using ObjectChange = std::variant<object_change::Published, object_change::Transferred, object_change::Mutated,
                                  object_change::Deleted, object_change::Wrapped, object_change::Created>;

struct SuiTransactionBlockResponse {
    TransactionDigest digest;
    std::optional<TransactionEffects> effects;
    std::optional<std::vector<SuiEvent>> events;
    std::optional<std::vector<ObjectChange>> object_changes;
    // Carried as the node wrote them; the service does not read them.
    std::optional<tarvik::json::Value> transaction;
    std::optional<tarvik::json::Value> raw_transaction;
    std::optional<tarvik::json::Value> balance_changes;
    std::optional<tarvik::json::Value> timestamp_ms;
    std::optional<tarvik::json::Value> confirmed_local_execution;
    std::optional<tarvik::json::Value> checkpoint;
    std::optional<tarvik::json::Value> errors;
    std::optional<tarvik::json::Value> raw_effects;

    static tarvik::Result<SuiTransactionBlockResponse> from_json(const tarvik::json::Value& value,
                                                                 std::string_view path = "");
};

}  // namespace sui
