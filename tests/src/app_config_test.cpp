/*
 * Tests parse_app_config, which merges positional command-line values, environment variables and
 * defaults into an AppConfig. On failure, or when help is asked for, it instead returns a
 * ConfigExit holding an exit status and the stdout and stderr text. Positions map in order onto
 * thirteen settings, two of them numeric with defaults. A command-line value beats the
 * environment, and missing settings are reported together. Helpers build a full environment, run
 * the parser with a map-backed lookup and check the exact usage-error text; the death test checks
 * that AppConfig::parse exits with the returned status.
 */
#include "src/app_config.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Env = std::map<std::string, std::string>;

// The eleven settings with no default, in positional order. The two numeric settings sit between
// BREVANE_READ_RPC_URL and COMPLETION_SERVICE_URL.
const std::vector<std::string> kRequired = {
    "SUI_RPC_URL",
    "SUI_KEEPER_KEYPAIR",
    "SUI_BANK",
    "SUI_LIQUIDITY_POOL_PACKAGE_ID",
    "SUI_ONE_TIME_WITNESS",
    "SUI_INBOX_BRIDGE",
    "SUI_INBOX_BRIDGE_PACKAGE_ID",
    "SUI_GAS_STATION_GRPC_URL",
    "SUI_GAS_STATION_API_KEY",
    "BREVANE_READ_RPC_URL",
    "COMPLETION_SERVICE_URL",
};

// The usage line printed after every error and at the top of help. Optional numeric positions are
// in brackets, required ones in angle brackets, and the program name follows "Usage: ".
const std::string kUsage =
    "Usage: tarvik <SUI_RPC_URL> <SUI_KEEPER_KEYPAIR> <SUI_BANK> <SUI_LIQUIDITY_POOL_PACKAGE_ID> "
    "<SUI_ONE_TIME_WITNESS> <SUI_INBOX_BRIDGE> <SUI_INBOX_BRIDGE_PACKAGE_ID> <SUI_GAS_STATION_GRPC_URL> "
    "<SUI_GAS_STATION_API_KEY> <BREVANE_READ_RPC_URL> [MIN_AVAILABLE_SWEEP_ACCOUNTS] [POLL_INTERVAL_SECS] "
    "<COMPLETION_SERVICE_URL>";

// Every required variable set to its own name in lower case.
Env full_env() {
    // Lower-cased names make each field's value name its source, so a field filled from the wrong
    // variable shows up as the wrong name.
    Env env;
    for (const auto& name : kRequired) {
        std::string value;
        for (char c : name) value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        env[name] = value;
    }
    return env;
}

std::expected<AppConfig, ConfigExit> run(std::vector<std::string> args, const Env& env,
                                         std::string program = "tarvik") {
    // argv[0] is prepended so callers pass only user tokens. The lookup returns nullopt for an
    // unset name, which the parser treats differently from an empty value.
    args.insert(args.begin(), program);
    return parse_app_config(args, [&](const std::string& name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

std::vector<std::string> thirteen_values() {
    return {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "11", "12", "a13"};
}

// Usage errors write nothing to stdout and use status 2. stderr holds "error: " and the message, a
// blank line, the usage line, another blank line and the help hint.
void expect_usage_error(const std::expected<AppConfig, ConfigExit>& parsed, const std::string& message) {
    ASSERT_FALSE(parsed.has_value()) << message;
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().out, "");
    EXPECT_EQ(parsed.error().err,
              "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n");
}

TEST(AppConfig, EnvironmentAloneFillsEveryFieldAndTheDefaults) {
    // With no arguments, every required setting comes from the environment and the numbers take
    // their defaults of 1000 and 30.
    const auto parsed = run({}, full_env());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    const AppConfig& c = *parsed;
    EXPECT_EQ(c.sui_rpc_url, "sui_rpc_url");
    EXPECT_EQ(c.sui_keeper_keypair, "sui_keeper_keypair");
    EXPECT_EQ(c.sui_bank, "sui_bank");
    EXPECT_EQ(c.sui_liquidity_pool_package_id, "sui_liquidity_pool_package_id");
    EXPECT_EQ(c.sui_one_time_witness, "sui_one_time_witness");
    EXPECT_EQ(c.sui_inbox_bridge, "sui_inbox_bridge");
    EXPECT_EQ(c.sui_inbox_bridge_package_id, "sui_inbox_bridge_package_id");
    EXPECT_EQ(c.sui_gas_station_grpc_url, "sui_gas_station_grpc_url");
    EXPECT_EQ(c.sui_gas_station_api_key, "sui_gas_station_api_key");
    EXPECT_EQ(c.brevane_read_rpc_url, "brevane_read_rpc_url");
    EXPECT_EQ(c.min_available_sweep_accounts, 1000u);
    EXPECT_EQ(c.poll_interval_secs, 30u);
    EXPECT_EQ(c.completion_service_url, "completion_service_url");
}

TEST(AppConfig, CommandLineFillsPositionsInOrderAndWinsOverTheEnvironment) {
    Env env = full_env();
    // The eleventh and twelfth values fill the two numeric settings, so the unparsable environment
    // value is never converted.
    env["MIN_AVAILABLE_SWEEP_ACCOUNTS"] = "not a number";  // never read: the command line gives it
    env["POLL_INTERVAL_SECS"] = "7";
    const auto parsed = run(thirteen_values(), env);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    EXPECT_EQ(parsed->sui_rpc_url, "a1");
    EXPECT_EQ(parsed->sui_keeper_keypair, "a2");
    EXPECT_EQ(parsed->brevane_read_rpc_url, "a10");
    EXPECT_EQ(parsed->min_available_sweep_accounts, 11u);
    EXPECT_EQ(parsed->poll_interval_secs, 12u);
    EXPECT_EQ(parsed->completion_service_url, "a13");
}

TEST(AppConfig, TenValuesLeaveTheRestToEnvironmentAndDefaults) {
    Env env = {{"COMPLETION_SERVICE_URL", "http://done"}, {"POLL_INTERVAL_SECS", "5"}, {"SUI_RPC_URL", "ignored"}};
    auto args = thirteen_values();
    // Ten values stop at BREVANE_READ_RPC_URL. a1 beats the environment's SUI_RPC_URL, while the
    // remaining settings come from the environment or defaults.
    args.resize(10);
    const auto parsed = run(args, env);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    EXPECT_EQ(parsed->sui_rpc_url, "a1");
    EXPECT_EQ(parsed->brevane_read_rpc_url, "a10");
    EXPECT_EQ(parsed->min_available_sweep_accounts, 1000u);
    EXPECT_EQ(parsed->poll_interval_secs, 5u);
    EXPECT_EQ(parsed->completion_service_url, "http://done");
}

// An empty variable is a value, not absence. For a string that is accepted, but a numeric setting
// is still converted and fails even though it has a default.
TEST(AppConfig, EmptyVariableCountsAsGiven) {
    Env env = full_env();
    env["SUI_BANK"] = "";
    const auto parsed = run({}, env);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    EXPECT_EQ(parsed->sui_bank, "");

    // A numeric setting set to empty text fails although it has a default.
    env["MIN_AVAILABLE_SWEEP_ACCOUNTS"] = "";
    expect_usage_error(run({}, env),
                       "invalid value '' for '[MIN_AVAILABLE_SWEEP_ACCOUNTS]': cannot parse integer from empty string");
}

TEST(AppConfig, NumberConversion) {
    constexpr const char* kDigit = "invalid digit found in string";
    constexpr const char* kLarge = "number too large to fit in target type";
    struct Case {
        std::string text;
        std::uint64_t value;
        const char* reason;  // null when accepted
    };
    // Accepted: at most one leading '+', and any number of leading zeros, even past twenty digits,
    // as long as the value fits in 64 bits. Whitespace, '-', separators, decimals, hex and a lone
    // '+' are digit errors. Anything above 18446744073709551615 is too large.
    const Case cases[] = {
        {"+30", 30, nullptr},
        {"030", 30, nullptr},
        {"0", 0, nullptr},
        {"00000000000000000000000000018446744073709551615", std::numeric_limits<std::uint64_t>::max(), nullptr},
        {"", 0, "cannot parse integer from empty string"},
        {" 30", 0, kDigit},
        {"30 ", 0, kDigit},
        {"-1", 0, kDigit},
        {"30s", 0, kDigit},
        {"+", 0, kDigit},
        {"++1", 0, kDigit},
        {"1_000", 0, kDigit},
        {"3.0", 0, kDigit},
        {"0x1e", 0, kDigit},
        {"18446744073709551616", 0, kLarge},
        {"99999999999999999999", 0, kLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        Env env = full_env();
        // Each row changes only POLL_INTERVAL_SECS in a fresh full environment, so that conversion
        // is the only thing that can fail.
        env["POLL_INTERVAL_SECS"] = c.text;
        const auto parsed = run({}, env);
        if (c.reason == nullptr) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
            EXPECT_EQ(parsed->poll_interval_secs, c.value);
        } else {
            expect_usage_error(parsed,
                               "invalid value '" + c.text + "' for '[POLL_INTERVAL_SECS]': " + c.reason);
        }
    }

    // The command line goes through the same conversion.
    auto args = thirteen_values();
    // Index 10 is MIN_AVAILABLE_SWEEP_ACCOUNTS; exponent notation is rejected there as well.
    args[10] = "1e3";
    expect_usage_error(run(args, {}), "invalid value '1e3' for '[MIN_AVAILABLE_SWEEP_ACCOUNTS]': " +
                                          std::string(kDigit));
}

TEST(AppConfig, CommandLineErrors) {
    auto fourteen = thirteen_values();
    // A fourteenth value has no position to fill. Because it does not start with '-', the error
    // carries no "--" tip.
    fourteen.push_back("extra");
    auto dashed = thirteen_values();
    dashed[0] = "-x";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Any token starting with '-' other than exactly -h or --help is unexpected, including
    // --version, -V and --help=yes. Tokens are scanned left to right, so whichever of an error or
    // a help request comes first decides the result.
    const Case cases[] = {
        {{"--version"}, "unexpected argument '--version' found\n\n  tip: to pass '--version' as a value, use '-- --version'"},
        {{"a1", "-V"}, "unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'"},
        {dashed, "unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'"},
        {{"--help=yes"}, "unexpected argument '--help=yes' found\n\n  tip: to pass '--help=yes' as a value, use '-- --help=yes'"},
        // The first of an error and a help request wins.
        {{"--bogus", "--help"}, "unexpected argument '--bogus' found\n\n  tip: to pass '--bogus' as a value, use '-- --bogus'"},
        {fourteen, "unexpected argument 'extra' found"},
        // A token that is not UTF-8 is echoed with one U+FFFD per maximal ill-formed subpart.
        {{"-\xE2\x82\xFF"}, "unexpected argument '-\xEF\xBF\xBD\xEF\xBF\xBD' found\n\n  tip: to pass "
                             "'-\xEF\xBF\xBD\xEF\xBF\xBD' as a value, use '-- -\xEF\xBF\xBD\xEF\xBF\xBD'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        expect_usage_error(run(c.args, full_env()), c.message);
    }
}

TEST(AppConfig, DoubleDashMakesEveryLaterTokenAValue) {
    auto args = thirteen_values();
    args[0] = "-dash";
    args[1] = "--help";
    args[2] = "--";
    // A leading "--" ends flag handling, so later dash tokens, even a second "--", become
    // positional values. The thirteen values after it fill all the positions.
    args.insert(args.begin(), "--");
    const auto parsed = run(args, {});
    ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
    EXPECT_EQ(parsed->sui_rpc_url, "-dash");
    EXPECT_EQ(parsed->sui_keeper_keypair, "--help");
    EXPECT_EQ(parsed->sui_bank, "--");
    EXPECT_EQ(parsed->completion_service_url, "a13");
}

TEST(AppConfig, MissingSettingsAreNamed) {
    const Env env = {{"SUI_BANK", "b"}, {"COMPLETION_SERVICE_URL", "c"}};
    // Only a1 is given, and SUI_BANK and COMPLETION_SERVICE_URL come from the environment. Every
    // other required setting is listed, one per line in positional order; the defaulted numbers
    // are not listed.
    expect_usage_error(run({"a1"}, env),
                       "the following required arguments were not provided:\n"
                       "  <SUI_KEEPER_KEYPAIR>\n  <SUI_LIQUIDITY_POOL_PACKAGE_ID>\n  <SUI_ONE_TIME_WITNESS>\n"
                       "  <SUI_INBOX_BRIDGE>\n  <SUI_INBOX_BRIDGE_PACKAGE_ID>\n  <SUI_GAS_STATION_GRPC_URL>\n"
                       "  <SUI_GAS_STATION_API_KEY>\n  <BREVANE_READ_RPC_URL>");
}

TEST(AppConfig, ValuesMustBeUtf8) {
    Env env = full_env();
    // Well-formed multi-byte text is accepted unchanged.
    env["SUI_BANK"] = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";
    ASSERT_TRUE(run({}, env).has_value());

    // Each of these byte strings is rejected, whether it comes from the environment or from the
    // command line. The message names the setting in its usage form.
    const std::string bad[] = {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const auto& value : bad) {
        SCOPED_TRACE(::testing::PrintToString(value));
        Env secret = full_env();
        secret["SUI_KEEPER_KEYPAIR"] = value;
        const auto from_env = run({}, secret);
        expect_usage_error(from_env, "invalid UTF-8 was detected in the value of '<SUI_KEEPER_KEYPAIR>'");

        auto args = thirteen_values();
        args[11] = value;
        // UTF-8 is checked before the number is converted, so the error names POLL_INTERVAL_SECS
        // without any parse reason.
        expect_usage_error(run(args, {}), "invalid UTF-8 was detected in the value of '[POLL_INTERVAL_SECS]'");
    }
}

TEST(AppConfig, HelpListsEverySettingButNoValue) {
    Env env = full_env();
    env["SUI_GAS_STATION_API_KEY"] = "very-secret-api-key";
    env["POLL_INTERVAL_SECS"] = "4242";
    for (const Env& e : {Env{}, env}) {
        for (const char* flag : {"-h", "--help"}) {
            SCOPED_TRACE(flag);
            // Help wins even though --bogus follows it. It goes to stdout with status 0 and an
            // empty stderr, and looks the same whether the environment is empty or full.
            const auto parsed = run({"a1", flag, "--bogus"}, e);
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error().status, 0);
            EXPECT_EQ(parsed.error().err, "");
            const std::string& help = parsed.error().out;
            EXPECT_TRUE(help.starts_with(kUsage + "\n")) << help;
            for (const auto& name : kRequired) EXPECT_THAT(help, HasSubstr("<" + name + ">  "));
            // Each required setting appears with its env name, and the numeric ones also show
            // their defaults.
            for (const auto& name : kRequired) EXPECT_THAT(help, HasSubstr("[env: " + name + "]\n"));
            EXPECT_THAT(help, HasSubstr("[MIN_AVAILABLE_SWEEP_ACCOUNTS]   Minimum number of available (unused) "
                                        "sweep accounts to maintain [env: MIN_AVAILABLE_SWEEP_ACCOUNTS] "
                                        "[default: 1000]\n"));
            EXPECT_THAT(help, HasSubstr("[POLL_INTERVAL_SECS]             Polling interval in seconds "
                                        "[env: POLL_INTERVAL_SECS] [default: 30]\n"));
            EXPECT_THAT(help, HasSubstr("-h, --help"));
            // None of the environment's current values may appear in the help text.
            EXPECT_THAT(help, Not(HasSubstr("very-secret-api-key")));
            EXPECT_THAT(help, Not(HasSubstr("4242")));
            EXPECT_THAT(help, Not(HasSubstr("sui_bank")));
        }
    }
}

TEST(AppConfig, ProgramNameIsTheLastPathComponent) {
    struct Case {
        std::string argv0;
        std::string shown;
    };
    // The usage name is the last non-empty path component of argv[0], ignoring a trailing slash.
    // An empty result, or one that is not valid UTF-8, falls back to "tarvik".
    const Case cases[] = {
        {"/opt/crank/bin/tarvik-prod", "tarvik-prod"},
        {"./run", "run"},
        {"bin/keeper/", "keeper"},
        {"", "tarvik"},
        {"/", "tarvik"},
        {"/usr/bin/\xFF\xFE", "tarvik"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv0);
        const auto help = run({"--help"}, {}, c.argv0);
        ASSERT_FALSE(help.has_value());
        EXPECT_TRUE(help.error().out.starts_with("Usage: " + c.shown + " <SUI_RPC_URL>")) << help.error().out;
        const auto error = run({"--version"}, {}, c.argv0);
        ASSERT_FALSE(error.has_value());
        EXPECT_THAT(error.error().err, HasSubstr("\nUsage: " + c.shown + " <SUI_RPC_URL>"));
    }

    // With no argv[0] at all, the parser still reports a usage error under the fallback name.
    const auto no_args = parse_app_config({}, [](const std::string&) { return std::nullopt; });
    ASSERT_FALSE(no_args.has_value());
    EXPECT_THAT(no_args.error().err, HasSubstr("\nUsage: tarvik <SUI_RPC_URL>"));
}

// AppConfig::parse takes argc and argv, prints the ConfigExit text and exits with its status; the
// regex is matched against stderr.
TEST(AppConfigDeathTest, ParseExitsWithTheParsersStatus) {
    std::string program = "tarvik";
    std::string version = "--version";
    std::string help = "--help";
    char* unknown[] = {program.data(), version.data(), nullptr};
    EXPECT_EXIT(AppConfig::parse(2, unknown), ::testing::ExitedWithCode(2),
                "error: unexpected argument '--version' found");
    char* asks_help[] = {program.data(), help.data(), nullptr};
    // Help writes nothing to stderr, so the "^$" pattern requires the child's stderr to be empty.
    EXPECT_EXIT(
        {
            // Keeps the help out of the test log; the text itself is checked above.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
            AppConfig::parse(2, asks_help);
        },
        ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tarvik
