/*
 * Drives run_iteration_steps through an IterationSteps whose count, create, report and pause
 * callbacks come from Recorder. Recorder logs each call in order and returns scripted outcomes.
 * The tests fix one pass: count first; if the count is below the minimum, one create per missing
 * account. After each create, a success is followed by a report and a failure by a pause, with
 * exact log lines throughout. A failed count ends the pass with its error and logs nothing, and
 * completion_request_for is checked on its own for field formatting.
 */
#include "src/crank_iteration.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tarvik {
namespace {

// The object id is parsed from a short hex literal, so only its last byte is set. msg_hash starts
// with 0x00 to show that a leading zero byte survives hex formatting.
SweepAccountCreationResult created_account(std::uint8_t last_byte) {
    SweepAccountCreationResult r;
    r.object_id = *sui::ObjectID::parse(fmt::format("0x{:02x}", last_byte));
    r.tx_digest = "3oxZ9P7PzQZiMDaEXcQWYbX3AEvFHnoaCmVtxrCoQWss";
    r.inbox_event.version = 1;
    r.inbox_event.msg_id = 7;
    r.inbox_event.msg_hash = {0x00, 0xab, 0x0f};
    return r;
}

struct Recorder {
    std::vector<std::string> calls;
    // Each lambda keeps its own mutable counter n, so the k-th create or report call reads the
    // k-th flag. at() throws if more calls are made than flags given.
    IterationSteps steps(Result<std::uint64_t> count, std::vector<bool> creations_ok, std::vector<bool> reports_ok) {
        IterationSteps s;
        s.count = [this, count] {
            calls.push_back("count");
            return count;
        };
        s.create = [this, creations_ok, n = std::size_t{0}]() mutable -> Result<SweepAccountCreationResult> {
            calls.push_back("create");
            if (!creations_ok.at(n++)) return fail("No gas coins found for keeper address 0x1");
            // n has already been incremented, so the first created account ends in byte 01 and the
            // third in 03.
            return created_account(static_cast<std::uint8_t>(n));
        };
        s.report = [this, reports_ok, n = std::size_t{0}](const CreateSweepAccountRequest& r) mutable
            -> Result<CompletionResponse> {
            // substr(64) keeps the last two hex digits of the 66-character 0x-prefixed address.
            calls.push_back("report " + r.sui_address.substr(64) + " " + r.inbox_msg_hash);
            if (!reports_ok.at(n++)) return fail("[CompletionService] Request failed with status 500 Internal Server Error: ");
            return CompletionResponse{"a", "done", "h"};
        };
        // Pauses are recorded in whole milliseconds instead of being slept.
        s.pause = Sleeper([this](Duration d) {
            calls.push_back("pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
        });
        return s;
    }
};

TEST(CrankIteration, EnoughAccountsOnlyLogsTheCount) {
    // A count at or above the minimum, including 0 against 0, needs no creation: only count runs,
    // and a single info line is logged.
    for (auto [count, min] : {std::pair<std::uint64_t, std::uint64_t>{7, 7}, {12, 10}, {0, 0}}) {
        testing::LogCapture cap("info");
        Recorder rec;
        ASSERT_TRUE(run_iteration_steps(min, rec.steps(count, {}, {})));
        EXPECT_EQ(rec.calls, std::vector<std::string>{"count"});
        EXPECT_EQ(cap.records(), std::vector<std::string>{fmt::format(
                                     "INFO tarvik: Available SUI sweep accounts: {} (min: {})", count, min)});
    }
}

TEST(CrankIteration, ShortfallCreatesReportsAndKeepsGoingAfterFailures) {
    testing::LogCapture cap("info");
    Recorder rec;
    // Count 0 against minimum 3 gives three creations. The first succeeds but its report fails,
    // and the pass goes on. The second fails and is followed by a 500 ms pause and no report. The
    // third succeeds and uses the second report flag, which succeeds.
    ASSERT_TRUE(run_iteration_steps(3, rec.steps(std::uint64_t{0}, {true, false, true}, {false, true})));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"count", "create", "report 01 00ab0f", "create", "pause 500",
                                                   "create", "report 03 00ab0f"}));
    const std::string id1 = "0x" + std::string(62, '0') + "01";
    const std::string id2 = "0x" + std::string(62, '0') + "03";
    // The event prints in a debug form, with the hash bytes in decimal and unset fields at their
    // empty or zero values.
    const std::string event =
        "InboxMessageEventData { version: 1, msg_id: 7, caller: \"\", msg_hash: [0, 171, 15], timestamp: 0, msg_data: [] }";
    EXPECT_EQ(cap.records(),
              (std::vector<std::string>{
                  "INFO tarvik: Available SUI sweep accounts: 0 (min: 3)",
                  "INFO tarvik: Need to create 3 more SUI sweep accounts",
                  "INFO tarvik: [1/3] Created sweep account: object_id=" + id1 +
                      ", tx_digest=3oxZ9P7PzQZiMDaEXcQWYbX3AEvFHnoaCmVtxrCoQWss, inbox_event=" + event,
                  "ERROR tarvik: [1/3] Failed to submit to completion service: [CompletionService] Request failed with "
                  "status 500 Internal Server Error: ",
                  "ERROR tarvik: [2/3] Failed to create sweep account: No gas coins found for keeper address 0x1",
                  "INFO tarvik: [3/3] Created sweep account: object_id=" + id2 +
                      ", tx_digest=3oxZ9P7PzQZiMDaEXcQWYbX3AEvFHnoaCmVtxrCoQWss, inbox_event=" + event,
                  "INFO tarvik: [3/3] Completion service accepted: id=a, status=done, proof_hash=h",
              }));
}

TEST(CrankIteration, FailedCountEndsThePassWithItsError) {
    testing::LogCapture cap("info");
    Recorder rec;
    auto result = run_iteration_steps(3, rec.steps(fail("Failed to fetch available SUI sweep account PDAs: x"), {}, {}));
    ASSERT_FALSE(result);
    // The count's error comes back unchanged as the pass result, and no create, report or log line
    // follows it.
    EXPECT_EQ(result.error().message(), "Failed to fetch available SUI sweep account PDAs: x");
    EXPECT_TRUE(cap.records().empty());
    EXPECT_EQ(rec.calls, std::vector<std::string>{"count"});
}

TEST(CrankIteration, CompletionRequestKeepsLeadingZerosAndEmptyHash) {
    auto created = created_account(0x2a);
    created.inbox_event.msg_hash.clear();
    created.inbox_event.version = 0;
    // The address is written as 0x followed by 64 hex digits with leading zeros kept. An empty
    // hash becomes an empty string, and version 0 and msg_id 7 pass through unchanged.
    auto request = completion_request_for(created);
    EXPECT_EQ(request.sui_address, "0x" + std::string(62, '0') + "2a");
    EXPECT_EQ(request.inbox_msg_hash, "");
    EXPECT_EQ(request.msg_version, 0);
    EXPECT_EQ(request.msg_id, 7u);
}

}  // namespace
}  // namespace tarvik
