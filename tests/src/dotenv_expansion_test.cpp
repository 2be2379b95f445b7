// Substitutions that double a value on every line must stop the file early
// instead of growing without bound.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "dotenv_env.hpp"

namespace tarvik {
namespace {

TEST(Dotenv, SubstitutionsStopAtTheirBoundKeepingEarlierLines) {
    // Each line doubles the one before: 30 lines would make 8 GiB.
    std::string text = "A0=0123456789abcdef\n";
    for (int i = 1; i < 30; ++i) text += "A" + std::to_string(i) + "=$A" + std::to_string(i - 1) + "$A" + std::to_string(i - 1) + "\n";
    const auto [env, complete] = testing::apply_to(text);
    EXPECT_FALSE(complete);
    // 16 bytes doubled 15 times is 512 KiB; the next line would pass 1 MiB in all.
    ASSERT_TRUE(env.contains("A15"));
    EXPECT_EQ(env.at("A15").size(), 16u << 15);
    EXPECT_FALSE(env.contains("A16"));
}

// Values taken from the environment are the operator's own and do not count
// against the bound; only what the file's earlier values add does.
TEST(Dotenv, EnvironmentValuesDoNotCountAgainstTheBound) {
    const testing::Vars outside{{"BIG", std::string(100 * 1024, 'b')}};
    std::string text;
    for (int i = 0; i < 11; ++i) text += "U" + std::to_string(i) + "=${BIG}-$BIG\n";
    text += "LAST=done\n";
    const auto [env, complete] = testing::apply_to(text, outside);
    EXPECT_TRUE(complete);
    EXPECT_EQ(env.at("U10").size(), 2 * 100 * 1024 + 1);
    EXPECT_EQ(env.at("LAST"), "done");

    // Doubling a value the file itself set is still bounded, wherever its bytes came from.
    std::string doubling = "X0=$BIG\n";
    for (int i = 1; i < 6; ++i) doubling += "X" + std::to_string(i) + "=$X" + std::to_string(i - 1) + "$X" + std::to_string(i - 1) + "\n";
    const auto [doubled, whole] = testing::apply_to(doubling, outside);
    EXPECT_FALSE(whole);
    // X1 and X2 add 600 KiB of the file's own; X3 would add 800 KiB more.
    EXPECT_EQ(doubled.at("X2").size(), 4u * 100 * 1024);
    EXPECT_FALSE(doubled.contains("X3"));
}

// Names and values together, from whatever source, are bounded per file: a
// small file must not make start-up hold hundreds of megabytes.
TEST(Dotenv, WhatOneFileSetsIsBoundedInAll) {
    const std::string mib(1 << 20, 'm');
    const auto repeat = [](std::string_view piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    std::string quoted_lines = "BIG=\"";
    for (int i = 0; i < 17; ++i) quoted_lines += mib + "\n";
    quoted_lines += "\"\n";
    std::string many_values;
    for (int i = 0; i < 17; ++i) many_values += "V" + std::to_string(i) + "=$MIB\n";

    struct Case {
        const char* what;
        std::string text;
        testing::Vars before;
        std::vector<std::string> set;
        std::vector<std::string> unset;
    };
    const Case cases[] = {
        {"4,096 substitutions of a 64 KiB variable",
         "FIRST=1\nBOMB=" + repeat("$B", 4096) + "\nLAST=1\n", {{"B", std::string(64 << 10, 'b')}},
         {"FIRST"}, {"BOMB", "LAST"}},
        {"a literal value past the bound", "FIRST=1\nBIG=" + std::string(kDotenvMaxBytes, 'x') + "\nLAST=1\n", {},
         {"FIRST"}, {"BIG", "LAST"}},
        {"a quoted value growing over many lines", "FIRST=1\n" + quoted_lines + "LAST=1\n", {}, {"FIRST"},
         {"BIG", "LAST"}},
        {"values taken from the environment add up", many_values, {{"MIB", mib}}, {"V0", "V14"}, {"V15", "V16"}},
        {"a name and its value exactly at the bound, then one more name",
         "V=$B\nW=\n", {{"B", std::string(kDotenvMaxBytes - 1, 'b')}}, {"V"}, {"W"}},
        {"a longer name with the same value", "VV=$B\n", {{"B", std::string(kDotenvMaxBytes - 1, 'b')}}, {},
         {"VV"}},
        {"one assignment too many", repeat("A=1\n", kDotenvMaxAssignments) + "B=2\n", {}, {"A"}, {"B"}},
        {"a comment line longer than the bound", "FIRST=1\n#" + std::string(kDotenvMaxBytes, 'c') + "\nLAST=1\n", {},
         {"FIRST"}, {"LAST"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [env, complete] = testing::apply_to(c.text, c.before);
        EXPECT_FALSE(complete);
        for (const auto& name : c.set) EXPECT_TRUE(env.contains(name)) << name;
        for (const auto& name : c.unset) EXPECT_FALSE(env.contains(name)) << name;
    }

    // Exactly at both bounds everything loads.
    const auto [env, complete] =
        testing::apply_to(repeat("A=1\n", kDotenvMaxAssignments - 1) + "V=$B\n",
                          {{"B", std::string(kDotenvMaxBytes - 1 - 2 * (kDotenvMaxAssignments - 1), 'b')}});
    EXPECT_TRUE(complete);
    EXPECT_TRUE(env.contains("V"));
}

}  // namespace
}  // namespace tarvik
