/*
 * Fills AppConfig from positional arguments, then from environment variables, then from built-in
 * defaults, in the order of the kSettings table. Each setting goes through assign, which checks
 * UTF-8 and parses the number fields. Help, bad tokens and refused or missing values end as a
 * ConfigExit holding a status and texts for stdout and stderr. parse_app_config never touches the
 * process, while AppConfig::parse reads argv and the environment, prints the exit texts and exits.
 */
#include "src/app_config.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/decimal.hpp"
#include "common/utf8.hpp"

namespace tarvik {
namespace {

constexpr std::string_view kCommandName = "tarvik";

// One row per AppConfig field; each row in kSettings sets exactly one of text and number.
struct Setting {
    const char* name;  // value name and environment variable alike
    // Member pointers let assign store into the right field without a switch.
    std::string AppConfig::*text = nullptr;
    std::uint64_t AppConfig::*number = nullptr;
    const char* help = nullptr;
    const char* fallback = nullptr;
};

// The order here is the order of positional arguments and of the usage line; rows with a fallback
// are optional.
constexpr std::array<Setting, 13> kSettings{{
    {"SUI_RPC_URL", &AppConfig::sui_rpc_url},
    {"SUI_KEEPER_KEYPAIR", &AppConfig::sui_keeper_keypair},
    {"SUI_BANK", &AppConfig::sui_bank},
    {"SUI_LIQUIDITY_POOL_PACKAGE_ID", &AppConfig::sui_liquidity_pool_package_id},
    {"SUI_ONE_TIME_WITNESS", &AppConfig::sui_one_time_witness},
    {"SUI_INBOX_BRIDGE", &AppConfig::sui_inbox_bridge},
    {"SUI_INBOX_BRIDGE_PACKAGE_ID", &AppConfig::sui_inbox_bridge_package_id},
    {"SUI_GAS_STATION_GRPC_URL", &AppConfig::sui_gas_station_grpc_url},
    {"SUI_GAS_STATION_API_KEY", &AppConfig::sui_gas_station_api_key},
    {"BREVANE_READ_RPC_URL", &AppConfig::brevane_read_rpc_url},
    {"MIN_AVAILABLE_SWEEP_ACCOUNTS", nullptr, &AppConfig::min_available_sweep_accounts,
     "Minimum number of available (unused) sweep accounts to maintain", "1000"},
    {"POLL_INTERVAL_SECS", nullptr, &AppConfig::poll_interval_secs, "Polling interval in seconds", "30"},
    {"COMPLETION_SERVICE_URL", &AppConfig::completion_service_url},
}};

// Example: "/opt/bin/svc/" loses its trailing slash and becomes "svc". An argv[0] of "/" ends up
// empty and falls back to "tarvik".
std::string program_name(std::span<const std::string> args) {
    if (args.empty()) return std::string(kCommandName);
    std::string_view path = args.front();
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // ".", ".." or a name that is not valid UTF-8 is never shown in messages.
    if (path.empty() || path == "." || path == ".." || !is_valid_utf8(path)) return std::string(kCommandName);
    return std::string(path);
}

std::string display_name(const Setting& s) {
    // Optional settings appear as [NAME] and required ones as <NAME>.
    return s.fallback ? fmt::format("[{}]", s.name) : fmt::format("<{}>", s.name);
}

std::string usage_line(const std::string& program) {
    std::string line = "Usage: " + program;
    for (const auto& s : kSettings) line += " " + display_name(s);
    return line;
}

std::string help_text(const std::string& program) {
    // The column is as wide as the longest label, here 31 for "<SUI_LIQUIDITY_POOL_PACKAGE_ID>",
    // so the help texts line up.
    std::size_t width = std::string_view("-h, --help").size();
    for (const auto& s : kSettings) width = std::max(width, display_name(s).size());

    std::string text = usage_line(program) + "\n\nArguments:\n";
    for (const auto& s : kSettings) {
        // Only the variable's name: its value may be a secret.
        std::string entry = fmt::format("  {:<{}}  ", display_name(s), width);
        if (s.help) entry += fmt::format("{} ", s.help);
        entry += fmt::format("[env: {}]", s.name);
        if (s.fallback) entry += fmt::format(" [default: {}]", s.fallback);
        text += entry + "\n";
    }
    text += fmt::format("\nOptions:\n  {:<{}}  Print help\n", "-h, --help", width);
    return text;
}

// Status 2 with the message and the usage line on stderr and nothing on stdout.
std::unexpected<ConfigExit> usage_error(const std::string& program, const std::string& message) {
    return std::unexpected(ConfigExit{
        .status = 2,
        .out = {},
        .err = fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(program)),
    });
}

// Checks one value and stores it; returns the error message when it is refused.
std::optional<std::string> assign(AppConfig& config, const Setting& s, const std::string& value) {
    if (!is_valid_utf8(value)) {
        // The value is not echoed: it may be the keeper key or the API key.
        return fmt::format("invalid UTF-8 was detected in the value of '{}'", display_name(s));
    }
    if (s.text) {
        config.*s.text = value;
        return std::nullopt;
    }
    // Only number settings get here; their value is echoed in the error because it cannot be one
    // of the secret texts.
    const auto number = parse_u64_decimal(value);
    if (!number) {
        return fmt::format("invalid value '{}' for '{}': {}", value, display_name(s), decimal_error_text(number.error()));
    }
    config.*s.number = *number;
    return std::nullopt;
}

}  // namespace

// Positional tokens fill kSettings from the front; every later setting comes from the environment
// or its fallback.
std::expected<AppConfig, ConfigExit> parse_app_config(std::span<const std::string> args, const EnvLookup& env) {
    const std::string program = program_name(args);
    AppConfig config;
    std::size_t given = 0;
    bool only_values = false;

    // Tokens are taken in order, so whichever of help or an error comes first wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& token = args[i];
        // Only the first "--" switches modes; after it, even "--" and "-h" are taken as values.
        if (!only_values && token == "--") {
            only_values = true;
            continue;
        }
        // Any other token starting with '-', including a bare "-", is refused before "--" rather
        // than taken as a value.
        if (!only_values && token.starts_with('-')) {
            if (token == "-h" || token == "--help") {
                return std::unexpected(ConfigExit{.status = 0, .out = help_text(program), .err = {}});
            }
            const std::string shown = decode_utf8_lossy(token);
            return usage_error(program,
                               fmt::format("unexpected argument '{}' found\n\n  tip: to pass '{}' as a value, use '-- {}'",
                                           shown, shown, shown));
        }
        // Example: a fourteenth positional value is refused, since only 13 settings exist.
        if (given == kSettings.size()) {
            return usage_error(program, fmt::format("unexpected argument '{}' found", decode_utf8_lossy(token)));
        }
        // A refused value stops the parse at once, before later tokens are looked at.
        if (auto refused = assign(config, kSettings[given], token)) return usage_error(program, *refused);
        ++given;
    }

    std::vector<std::string> missing;
    // Settings already given by position skip the environment, so an argument wins over a variable
    // of the same name.
    for (std::size_t i = given; i < kSettings.size(); ++i) {
        const Setting& s = kSettings[i];
        std::optional<std::string> value = env(s.name);
        // The environment wins over the fallback; only MIN_AVAILABLE_SWEEP_ACCOUNTS and
        // POLL_INTERVAL_SECS have one.
        if (!value && s.fallback) value = s.fallback;
        if (!value) {
            missing.push_back(display_name(s));
            continue;
        }
        // An invalid environment value is reported at once, even if earlier settings were found
        // missing.
        if (auto refused = assign(config, s, *value)) return usage_error(program, *refused);
    }
    // All missing settings are listed together, so one run shows every required name.
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const auto& name : missing) message += "\n  " + name;
        return usage_error(program, message);
    }
    return config;
}

AppConfig AppConfig::parse(int argc, char** argv) {
    std::vector<std::string> args;
    // Copying stops at argc or at the first null pointer, whichever comes first.
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    auto parsed = parse_app_config(args, [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
    if (parsed) return std::move(*parsed);

    const ConfigExit& done = parsed.error();
    // Help goes to stdout and errors to stderr; each ConfigExit fills only one of them.
    std::fwrite(done.out.data(), 1, done.out.size(), stdout);
    std::fwrite(done.err.data(), 1, done.err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    // Both streams are flushed first so that no text is lost when the process exits with 0 or 2.
    std::exit(done.status);
}

}  // namespace tarvik
