// The generic reading of a getProgramAccounts reply, from the parse events
// of its body: the outcome of parsing the whole body into one value, reading
// its "result" as an OptionalContext and converting the entries, without
// ever holding more than one entry. Each entry (and the context) is built as
// a small value that keeps exactly what the typed readers can look at, read
// with those readers and converted at once.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rpc-client-api/response.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"
#include "rpc-client/reply.hpp"

namespace brevane {
namespace {

using json::Value;
using Events = nlohmann::json_sax<Value>;

// The "error" object is kept whole, for its text and its simulation data; a
// hostile one of tiny values would take many times the reply.
constexpr size_t kMaxErrorValues = size_t{1} << 20;

// A text the parser hands over: long ones are taken whole, sparing a copy;
// short ones are copied, so the parser keeps its buffer for the next.
std::string take_text(std::string& text) {
    constexpr size_t kTakeFrom = 4096;
    if (text.size() >= kTakeFrom) return std::move(text);
    return text;
}

// Members that a reader of an entry or of a context knows; any other member
// is skipped unread.
bool known_key(std::string_view key) {
    static constexpr std::array<std::string_view, 17> kKeys = {
        "pubkey", "account", "lamports", "data",   "owner",  "executable", "rentEpoch",  "space",      "program",
        "parsed", "binary",  "base58",   "base64", "slot",   "apiVersion", "jsonParsed", "base64+zstd"};
    return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

// Builds an entry or a context from its events, keeping only what can change
// how the readers take it, so that a hostile entry of any size stays small:
// - an array keeps its first 7 elements: every array form has at most 6
//   fields and fails with more, however many more;
// - an object keeps its known members and, with a null value, its first
//   unknown one: readers skip those, but an encoding given as a map fails on
//   any;
// - from level 4 on (the entry is at 0, its account at 1, the data at 2, an
//   encoding map at 3) values are only told null or not: containers are kept
//   empty and texts as "".
class EntryBuilder {
public:
    static constexpr size_t kKeptElements = 7;
    static constexpr size_t kKeptUnknownMembers = 1;
    static constexpr size_t kFullDepth = 4;

    // One event each; true once the value is complete.
    bool scalar(Value v) {
        if (skipping_ > 0) return false;
        if (Value* slot = place()) *slot = std::move(v);
        return stack_.empty();
    }
    bool string(std::string& text) {
        if (skipping_ > 0) return false;
        if (Value* slot = place()) *slot = depth() >= kFullDepth ? std::string() : take_text(text);
        return stack_.empty();
    }
    bool start(Value::value_t kind) {
        if (skipping_ > 0) {
            ++skipping_;
            return false;
        }
        Value* slot = place();
        if (slot == nullptr || depth() >= kFullDepth) {
            if (slot != nullptr) *slot = Value(kind);
            skipping_ = 1;
            return false;
        }
        *slot = Value(kind);
        stack_.push_back(Frame{slot});
        return false;
    }
    bool end() {
        if (skipping_ > 0) {
            --skipping_;
        } else {
            stack_.pop_back();
        }
        return skipping_ == 0 && stack_.empty();
    }
    void key(std::string& name) {
        if (skipping_ > 0) return;
        Frame& frame = stack_.back();
        auto& object = *frame.container;
        if (known_key(name)) {
            pending_ = &object[name];
            pending_value_ = true;
        } else if (frame.unknown < kKeptUnknownMembers) {
            ++frame.unknown;
            pending_ = &object[name];
            pending_value_ = false;
        } else {
            pending_ = nullptr;
        }
    }

    Value take() { return std::move(root_); }

private:
    struct Frame {
        Value* container;
        size_t elements = 0;
        size_t unknown = 0;
    };

    // Level of the value about to be placed.
    size_t depth() const { return stack_.size(); }

    // Where the next value goes, or null when it is dropped. A dropped
    // container's content is skipped.
    Value* place() {
        if (stack_.empty()) return &root_;
        Frame& frame = stack_.back();
        if (frame.container->is_array()) {
            if (frame.elements++ >= kKeptElements) return nullptr;
            frame.container->push_back(Value());
            return &frame.container->back();
        }
        Value* slot = pending_;
        pending_ = nullptr;
        if (slot != nullptr && !pending_value_) {
            // An unknown member: present, its value unread.
            *slot = Value();
            return nullptr;
        }
        return slot;
    }

    Value root_;
    std::vector<Frame> stack_;
    size_t skipping_ = 0;
    Value* pending_ = nullptr;
    bool pending_value_ = false;
};

class ReplyEvents final : public Events {
public:
    ReplyEvents(KeyedAccountsSink& sink, bool keep_data) : sink_(sink), decoder_(keep_data) {}

    ClientResult<void> outcome() {
        const RpcRequest request(RpcRequest::GetProgramAccounts);
        if (error_oversized_) {
            return std::unexpected(body_decoding_error(fmt::format("error object of more than {} values", kMaxErrorValues)));
        }
        if (error_) {
            return std::unexpected<client_error::Error>(std::in_place,
                                                        client_error::ErrorKind::RpcFailure{rpc_error_from_object(*error_)});
        }
        if (!result_ok_) {
            return std::unexpected(
                client_error::Error(client_error::ErrorKind::JsonFailure{json::no_variant_matched("OptionalContext").error()},
                                    request));
        }
        if (bound_) return std::unexpected(bound_->to_error(request));
        if (conversion_failure_) return std::unexpected(conversion_failure_->to_error(request));
        return {};
    }

    bool null() override { return scalar(Value()); }
    bool boolean(bool v) override { return scalar(Value(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Value(v)); }
    bool string(string_t& v) override;
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return start(Value::value_t::object); }
    bool start_array(std::size_t) override { return start(Value::value_t::array); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& name) override;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // What the value being read stands for.
    enum class Slot { Ignored, Error, OversizedError, Context, First, Entry };
    // The structured levels above the values read whole.
    enum class Level { Reply, ResultObject, ResultArray, SecondElement, Entries };
    enum class Member { Other, Result, Error, Context, ValueList };
    // How a "result" array reads: undecided until its second element shows.
    enum class ArrayForm { Undecided, Bare, Contextual };

    // ---- values read whole: skipped, built in full, or built as an entry ----

    enum class Leaf { None, Skip, Full, Entry };

    bool scalar(Value v) {
        switch (leaf_) {
            case Leaf::Skip:
                return true;
            case Leaf::Full:
                if (full_value()) full_scalar(std::move(v));
                return true;
            case Leaf::Entry:
                if (entry_.scalar(std::move(v))) finish_leaf();
                return true;
            case Leaf::None:
                break;
        }
        begin_value(std::optional<Value::value_t>(), std::move(v));
        return true;
    }

    bool start(Value::value_t kind) {
        switch (leaf_) {
            case Leaf::Skip:
                ++leaf_depth_;
                return true;
            case Leaf::Full:
                ++leaf_depth_;
                if (full_value()) {
                    kind == Value::value_t::object ? full_->start_object(std::size_t(-1))
                                                   : full_->start_array(std::size_t(-1));
                }
                return true;
            case Leaf::Entry:
                entry_.start(kind);
                return true;
            case Leaf::None:
                break;
        }
        begin_value(kind, Value());
        return true;
    }

    bool end() {
        switch (leaf_) {
            case Leaf::Skip:
                if (--leaf_depth_ == 0) finish_leaf();
                return true;
            case Leaf::Full:
                // The kind of the closing bracket is the opening one's: the parser checked.
                full_->end_object_or_array();
                if (--leaf_depth_ == 0) finish_leaf();
                return true;
            case Leaf::Entry:
                if (entry_.end()) finish_leaf();
                return true;
            case Leaf::None:
                break;
        }
        end_level();
        return true;
    }

    void full_scalar(Value v);

    // Counts a value of the "error" object; past the bound the rest of it is
    // only parsed.
    bool full_value() {
        if (++full_values_ <= kMaxErrorValues) return true;
        full_.reset();
        leaf_ = Leaf::Skip;
        slot_ = Slot::OversizedError;
        return false;
    }

    // The value starting now is read whole: `kind` for a container (then
    // the leaf takes it), else the scalar `v`, complete at once.
    void read_whole(Leaf leaf, Slot slot, std::optional<Value::value_t> kind, Value v) {
        slot_ = slot;
        if (!kind) {
            leaf_ = Leaf::None;
            complete(std::move(v));
            return;
        }
        leaf_ = leaf;
        switch (leaf) {
            case Leaf::Skip:
                leaf_depth_ = 1;
                break;
            case Leaf::Full:
                full_.emplace(*kind);
                full_values_ = 1;
                leaf_depth_ = 1;
                break;
            case Leaf::Entry:
                entry_ = EntryBuilder();
                entry_.start(*kind);
                break;
            case Leaf::None:
                break;
        }
    }

    void finish_leaf() {
        const Leaf leaf = leaf_;
        leaf_ = Leaf::None;
        switch (leaf) {
            case Leaf::Full:
                complete(full_->take());
                full_.reset();
                break;
            case Leaf::Entry:
                complete(entry_.take());
                break;
            default:
                complete(Value());
                break;
        }
    }

    // ---- the structure ----

    void begin_value(std::optional<Value::value_t> kind, Value v);
    void end_level();
    void complete(Value v);

    void new_result();
    void new_value_list();
    void choose_bare();
    void choose_contextual();
    void entry(const Value& v);
    bool list_dead() const { return list_failed_ || result_failed_; }

    // A full value builder for the "error" object, exactly as a whole parse builds it.
    class Full {
    public:
        explicit Full(Value::value_t kind) : builder_(root_, false) {
            kind == Value::value_t::object ? builder_.start_object(std::size_t(-1)) : builder_.start_array(std::size_t(-1));
            open_.push_back(kind);
        }
        void start_object(std::size_t n) {
            builder_.start_object(n);
            open_.push_back(Value::value_t::object);
        }
        void start_array(std::size_t n) {
            builder_.start_array(n);
            open_.push_back(Value::value_t::array);
        }
        void end_object_or_array() {
            open_.back() == Value::value_t::object ? builder_.end_object() : builder_.end_array();
            open_.pop_back();
        }
        nlohmann::detail::json_sax_dom_parser<Value>& events() { return builder_; }
        Value take() { return std::move(root_); }

    private:
        Value root_;
        nlohmann::detail::json_sax_dom_parser<Value> builder_;
        std::vector<Value::value_t> open_;
    };

    KeyedAccountsSink& sink_;
    AccountDataDecoder decoder_;

    std::vector<Level> levels_;
    Member member_ = Member::Other;
    Leaf leaf_ = Leaf::None;
    size_t leaf_depth_ = 0;
    Slot slot_ = Slot::Ignored;
    EntryBuilder entry_;
    std::optional<Full> full_;

    // The last "error" member, when it is an object, and whether it was
    // past the bound.
    std::optional<Value> error_;
    bool error_oversized_ = false;
    size_t full_values_ = 0;

    // The last "result".
    bool result_ok_ = false;
    bool result_failed_ = false;  // its form cannot be read, whatever follows
    // Contextual object form.
    std::optional<Value> context_;
    bool value_seen_ = false;
    bool value_not_list_ = false;
    // Array form.
    size_t elements_ = 0;
    std::optional<Value> first_;
    ArrayForm form_ = ArrayForm::Undecided;
    // The list of entries being read.
    bool list_failed_ = false;
    std::optional<EntryFailure> conversion_failure_;

    // A bound of the reading, once broken, ends all decoding of this body.
    std::optional<EntryFailure> bound_;
};

void ReplyEvents::full_scalar(Value v) {
    auto& b = full_->events();
    switch (v.type()) {
        case Value::value_t::null:
            b.null();
            break;
        case Value::value_t::boolean:
            b.boolean(v.get<bool>());
            break;
        case Value::value_t::number_integer:
            b.number_integer(v.get<number_integer_t>());
            break;
        case Value::value_t::number_unsigned:
            b.number_unsigned(v.get<number_unsigned_t>());
            break;
        case Value::value_t::number_float:
            b.number_float(v.get<number_float_t>(), {});
            break;
        case Value::value_t::string:
            b.string(v.get_ref<std::string&>());
            break;
        default:
            break;
    }
}

bool ReplyEvents::string(string_t& v) {
    switch (leaf_) {
        case Leaf::Skip:
            return true;
        case Leaf::Full:
            if (full_value()) full_->events().string(v);
            return true;
        case Leaf::Entry:
            if (entry_.string(v)) finish_leaf();
            return true;
        case Leaf::None:
            break;
    }
    begin_value(std::optional<Value::value_t>(), Value(take_text(v)));
    return true;
}

bool ReplyEvents::key(string_t& name) {
    switch (leaf_) {
        case Leaf::Skip:
            return true;
        case Leaf::Full:
            full_->events().key(name);
            return true;
        case Leaf::Entry:
            entry_.key(name);
            return true;
        case Leaf::None:
            break;
    }
    member_ = Member::Other;
    if (levels_.back() == Level::Reply) {
        if (name == "result") member_ = Member::Result;
        if (name == "error") member_ = Member::Error;
    } else if (levels_.back() == Level::ResultObject) {
        if (name == "context") member_ = Member::Context;
        if (name == "value") member_ = Member::ValueList;
    }
    return true;
}

void ReplyEvents::begin_value(std::optional<Value::value_t> kind, Value v) {
    const bool object = kind == Value::value_t::object;
    const bool array = kind == Value::value_t::array;
    if (levels_.empty()) {
        // A reply that is no object has no "result"; the rest only has to parse.
        if (object) {
            levels_.push_back(Level::Reply);
        } else if (array) {
            read_whole(Leaf::Skip, Slot::Ignored, kind, Value());
        }
        return;
    }
    switch (levels_.back()) {
        case Level::Reply:
            if (member_ == Member::Result) {
                new_result();
                if (object) {
                    levels_.push_back(Level::ResultObject);
                } else if (array) {
                    levels_.push_back(Level::ResultArray);
                } else {
                    result_failed_ = true;
                }
            } else if (member_ == Member::Error) {
                if (object) {
                    error_oversized_ = false;
                    read_whole(Leaf::Full, Slot::Error, kind, Value());
                } else {
                    // The last "error" counts, and only an object makes an error reply.
                    error_.reset();
                    error_oversized_ = false;
                    if (array) read_whole(Leaf::Skip, Slot::Ignored, kind, Value());
                }
            } else if (kind) {
                read_whole(Leaf::Skip, Slot::Ignored, kind, Value());
            }
            return;
        case Level::ResultObject:
            if (member_ == Member::Context) {
                read_whole(Leaf::Entry, Slot::Context, kind, std::move(v));
            } else if (member_ == Member::ValueList) {
                new_value_list();
                if (array) {
                    levels_.push_back(Level::Entries);
                } else {
                    value_not_list_ = true;
                    if (kind) read_whole(Leaf::Skip, Slot::Ignored, kind, Value());
                }
            } else if (kind) {
                read_whole(Leaf::Skip, Slot::Ignored, kind, Value());
            }
            return;
        case Level::ResultArray: {
            const size_t index = elements_++;
            if (index == 0) {
                read_whole(Leaf::Entry, Slot::First, kind, std::move(v));
            } else if (index == 1 && array) {
                // A list of entries (the array form of a context and value)
                // or an entry in its array form: the first element tells.
                levels_.push_back(Level::SecondElement);
            } else {
                if (index == 1) choose_bare();
                // With a context, a third element fails the form.
                if (form_ == ArrayForm::Contextual) result_failed_ = true;
                read_whole(list_dead() ? Leaf::Skip : Leaf::Entry, Slot::Entry, kind, std::move(v));
            }
            return;
        }
        case Level::SecondElement:
            levels_.pop_back();
            if (kind) {
                // Entries are containers: a list of them.
                choose_contextual();
                levels_.push_back(Level::Entries);
                read_whole(list_dead() ? Leaf::Skip : Leaf::Entry, Slot::Entry, kind, std::move(v));
            } else {
                // An entry's address first: the entry in its array form.
                choose_bare();
                read_whole(list_dead() ? Leaf::Skip : Leaf::Entry, Slot::Entry, Value::value_t::array, Value());
                if (leaf_ == Leaf::Entry) {
                    if (entry_.scalar(std::move(v))) finish_leaf();
                }
            }
            return;
        case Level::Entries:
            read_whole(list_dead() ? Leaf::Skip : Leaf::Entry, Slot::Entry, kind, std::move(v));
            return;
    }
}

void ReplyEvents::end_level() {
    const Level level = levels_.back();
    levels_.pop_back();
    switch (level) {
        case Level::Reply:
        case Level::Entries:
            return;
        case Level::ResultObject:
            result_ok_ = !result_failed_ && context_ && read_response_context(*context_).has_value() && value_seen_ &&
                         !value_not_list_ && !list_failed_;
            return;
        case Level::SecondElement:
            // An empty second element: the empty list of a context and value.
            choose_contextual();
            return;
        case Level::ResultArray:
            if (elements_ == 1) choose_bare();
            result_ok_ = !list_dead();
            return;
    }
}

void ReplyEvents::complete(Value v) {
    switch (slot_) {
        case Slot::Ignored:
            return;
        case Slot::Error:
            error_ = std::move(v);
            return;
        case Slot::OversizedError:
            error_.reset();
            error_oversized_ = true;
            return;
        case Slot::Context:
            context_ = std::move(v);
            return;
        case Slot::First:
            first_ = std::move(v);
            return;
        case Slot::Entry:
            entry(v);
            return;
    }
}

void ReplyEvents::new_result() {
    sink_.clear();
    result_ok_ = false;
    result_failed_ = false;
    context_.reset();
    value_seen_ = false;
    value_not_list_ = false;
    elements_ = 0;
    first_.reset();
    form_ = ArrayForm::Undecided;
    list_failed_ = false;
    conversion_failure_.reset();
}

void ReplyEvents::new_value_list() {
    sink_.clear();
    value_seen_ = true;
    value_not_list_ = false;
    list_failed_ = false;
    conversion_failure_.reset();
}

void ReplyEvents::choose_bare() {
    if (form_ != ArrayForm::Undecided) return;
    form_ = ArrayForm::Bare;
    if (first_) entry(*first_);
    first_.reset();
}

void ReplyEvents::choose_contextual() {
    form_ = ArrayForm::Contextual;
    // The first element must be the context; an entry is no list, so the
    // bare form fails on the second element.
    if (!first_ || !read_response_context(*first_)) result_failed_ = true;
    first_.reset();
}

void ReplyEvents::entry(const Value& v) {
    if (list_dead()) return;
    const auto fields = read_keyed_account_fields(v);
    if (!fields) {
        list_failed_ = true;
        return;
    }
    // After the first failure of the list (or a broken bound) the outcome is
    // known unless the reading fails; nothing more is decoded.
    if (conversion_failure_ || bound_) return;
    auto pair = convert_keyed_account(*fields, decoder_);
    if (pair) {
        sink_.take(std::move(*pair));
    } else if (pair.error().kind == EntryFailure::Kind::Bound) {
        bound_ = std::move(pair.error());
    } else {
        conversion_failure_ = std::move(pair.error());
    }
}

// Collects the pairs for read_program_accounts_reply(body).
class PairsSink final : public KeyedAccountsSink {
public:
    void take(std::pair<Pubkey, Account> pair) override { pairs.push_back(std::move(pair)); }
    void clear() override { pairs.clear(); }
    ProgramAccounts pairs;
};

}  // namespace

ClientResult<void> read_program_accounts_reply(std::string_view body, KeyedAccountsSink& sink) {
    // Refused before it is read, like a body over the transport's bound.
    if (json::longest_token(body) > kMaxReplyTokenLen) {
        return std::unexpected(
            body_decoding_error(fmt::format("JSON string or number longer than {} bytes", kMaxReplyTokenLen)));
    }
    ReplyEvents events(sink, sink.keeps_data());
    if (auto parsed = json::parse_events(body, events, json::kMaxNesting); !parsed) {
        return std::unexpected(body_decoding_error(parsed.error().message()));
    }
    return events.outcome();
}

ClientResult<ProgramAccounts> read_program_accounts_reply(std::string_view body) {
    PairsSink sink;
    TARVIK_TRY(read_program_accounts_reply(body, sink));
    return std::move(sink.pairs);
}

}  // namespace brevane
