#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sui/move_call/move_package.hpp"
#include "support/fixtures.hpp"

namespace sui {
namespace {

const std::string kPool = "0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877";

SuiObjectData package_object() {
    auto response = SuiObjectResponse::from_json(tarvik::testing::load_json_fixture("move/package_object.json"));
    EXPECT_TRUE(response.has_value()) << response.error().message();
    auto data = response->object();
    EXPECT_TRUE(data.has_value());
    return *data;
}

ObjectID id(std::string_view text) { return *ObjectID::parse(text); }

TEST(MovePackage, FormsThePublishedPackageAndReadsItsModule) {
    SuiObjectData data = package_object();
    data.version = 5;  // the object's version wins over the one inside the BCS part
    auto package = MovePackage::from_object(id(kPool), data);
    ASSERT_TRUE(package.has_value()) << package.error().message();
    EXPECT_EQ(package->id().to_string(), kPool);
    EXPECT_EQ(package->version(), 5u);
    // 8 + module (14 + 607) + origins (14+4+32, 14+14+32, 14+12+32) + one linkage entry (72)
    EXPECT_EQ(package->size(), 869u);

    auto module = package->module("liquidity_pool");
    ASSERT_TRUE(module.has_value()) << module.error().message();
    auto f = module->resolve_function("create_sweep_account");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->argument_count(), 3u);

    auto missing = package->module("inbox");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Module not found in package: inbox.");
}

TEST(MovePackage, ObjectWithoutAPackageIsRefusedWithItsId) {
    const std::string asked = "0x49ecbc9cc32dc824a52318bd01f03558aa253b7c2bec703878c5d4de1bee0dac";
    const std::string message = "Bcs field in object [" + asked + "] is missing or not a package.";

    SuiObjectData no_bcs = package_object();
    no_bcs.bcs.reset();
    SuiObjectData move_object = package_object();
    move_object.bcs = RawMoveObject{"0x2::coin::Coin<0x2::sui::SUI>", true, 3, {1, 2, 3}};
    for (const SuiObjectData* data : {&no_bcs, &move_object}) {
        auto package = MovePackage::from_object(id(asked), *data);
        ASSERT_FALSE(package.has_value());
        EXPECT_EQ(package.error().message(), message);
    }
}

TEST(MovePackage, UnreadableModuleGivesTheReaderMessage) {
    RawMovePackage raw;
    raw.module_map["m"] = {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'};
    auto package = MovePackage::create(raw, 1);
    ASSERT_TRUE(package.has_value());
    auto module = package->module("m");
    ASSERT_FALSE(module.has_value());
    EXPECT_TRUE(module.error().message().starts_with("Invalid Move module: ")) << module.error().message();
}

TEST(MovePackage, SizeLimitCountsEveryPartOfThePackage) {
    // One module "m" of 100 bytes and two linkage entries: 8 + 101 + 144.
    RawMovePackage small;
    small.module_map["m"] = std::vector<uint8_t>(100);
    small.linkage_table[id("0x1")] = {id("0x1"), 1};
    small.linkage_table[id("0x2")] = {id("0x2"), 1};
    EXPECT_EQ(move_package_size(small), 253u);

    struct Case {
        const char* name;
        size_t module_bytes;
        size_t origins;  // "m"/"T": 1 + 1 + 32 bytes each
        size_t linkage;
        bool accepted;
    };
    const size_t limit_module = kMaxMovePackageSize - 8 - 1;  // fills the limit with one module named "m"
    const Case cases[] = {
        {"module alone at the limit", limit_module, 0, 0, true},
        {"module alone one byte over", limit_module + 1, 0, 0, false},
        {"type origin tips it over", limit_module - 34 + 1, 1, 0, false},
        {"type origin at the limit", limit_module - 34, 1, 0, true},
        {"linkage entry tips it over", limit_module - 72 + 1, 0, 1, false},
        {"linkage entry at the limit", limit_module - 72, 0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawMovePackage raw;
        raw.module_map["m"] = std::vector<uint8_t>(c.module_bytes);
        for (size_t i = 0; i < c.origins; ++i) raw.type_origin_table.push_back({"m", "T", id("0x1")});
        for (size_t i = 0; i < c.linkage; ++i) raw.linkage_table[id("0x3")] = {id("0x3"), 1};
        const uint64_t size = move_package_size(raw);

        SuiObjectData data;
        data.bcs = raw;
        auto package = MovePackage::from_object(id(kPool), data);
        EXPECT_EQ(package.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(package.error().message(),
                      fmt::format("ExecutionError: Move package too big (object_size: {}, max_object_size: 102400)",
                                  size));
        }
    }
}

}  // namespace
}  // namespace sui
