#include "common/url.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tarvik::url {
namespace {

TEST(MaskUrl, HidesThePasswordAndEveryQueryValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:pw@host:8899/path", "http://user:***@host:8899/path"},
        {"https://user:p:w@host/", "https://user:***@host/"},
        {"https://us:er@pa@ss@host/x", "https://us:***@host/x"},
        {"http://user@host/", "http://user@host/"},
        {"http://user:@host/", "http://user:@host/"},
        {"http://host:80/a:b@c", "http://host:80/a:b@c"},
        {"https://host/v1?api-key=K", "https://host/v1?api-key=***"},
        {"https://u:pw@host/v1?api-key=K&b=2#part?c=3", "https://u:***@host/v1?api-key=***&b=***#part?c=3"},
        {"http://host/?u=a:b@c", "http://host/?u=***"},
        {"http://host/?a=b=c&=v", "http://host/?a=***&=***"},
        // A lone element may be the key itself; empty values and elements stay.
        {"http://host/?K", "http://host/?***"},
        {"http://host/?&a=&&b=1", "http://host/?&a=&&b=***"},
        {"http://host/?", "http://host/?"},
        {"http://host#a:b@c?d=e", "http://host#a:b@c?d=e"},
        {"localhost:8080/x?k=v", "localhost:8080/x?k=***"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_url(in), out) << in;
}

}  // namespace
}  // namespace tarvik::url
