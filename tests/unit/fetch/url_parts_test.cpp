#include "provider/fetch/url_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace {

struct TSplitCase {
    std::string_view url;
    std::string_view scheme;
    std::string_view user;
    std::string_view password;
    bool hasUserInfo;
    std::string_view host;
    std::uint16_t port;
    std::string_view path;
    std::string_view query;
};

constexpr std::array splitCases{
    TSplitCase{"https://velmor.net/provider.json", "https", "", "", false, "velmor.net", 0, "/provider.json", ""},
    TSplitCase{"https://api.velmor.net:443/3/cert", "https", "", "", false, "api.velmor.net", 443, "/3/cert", ""},
    TSplitCase{"HTTPS://Api.Velmor.NET", "HTTPS", "", "", false, "Api.Velmor.NET", 0, "", ""},
    TSplitCase{"http://h/a?b=1&c=%20#frag", "http", "", "", false, "h", 0, "/a", "b=1&c=%20"},
    // The fragment starts at the last "#", the query at the last "?" before it.
    TSplitCase{"http://h/a?b#c?d", "http", "", "", false, "h", 0, "/a", "b"},
    TSplitCase{"http://h/a#b?c", "http", "", "", false, "h", 0, "/a", ""},
    TSplitCase{"http://h/a?b?c", "http", "", "", false, "h", 0, "/a?b", "c"},
    TSplitCase{"http://h?q", "http", "", "", false, "h", 0, "", "q"},
    TSplitCase{"http://user:pa:ss@h:8080/p", "http", "user", "pa:ss", true, "h", 8080, "/p", ""},
    TSplitCase{"http://user@h", "http", "user", "", true, "h", 0, "", ""},
    TSplitCase{"http://a@b@h/", "http", "a", "", true, "b@h", 0, "/", ""},
    // A ":" is a port only when it is the last ":" or "@" and digits follow it.
    TSplitCase{"http://us:er@h", "http", "us", "er", true, "h", 0, "", ""},
    TSplitCase{"http://h:/x", "http", "", "", false, "h:", 0, "/x", ""},
    TSplitCase{"http://h:80a/x", "http", "", "", false, "h:80a", 0, "/x", ""},
    TSplitCase{"http://h:0/x", "http", "", "", false, "h", 0, "/x", ""},
    TSplitCase{"http://h:65535", "http", "", "", false, "h", 65535, "", ""},
    TSplitCase{"http://h:70000", "http", "", "", false, "h", 4464, "", ""},  // a 16-bit port wraps
    TSplitCase{"http://h%41st/%7Euser", "http", "", "", false, "h%41st", 0, "/%7Euser", ""},
    TSplitCase{"http:h/x", "http", "", "", false, "", 0, "h/x", ""},
    TSplitCase{"velmor.net/provider.json", "", "", "", false, "", 0, "velmor.net/provider.json", ""},
    TSplitCase{"file:///etc/passwd", "file", "", "", false, "", 0, "/etc/passwd", ""},
    TSplitCase{"a+b-c.9:rest", "a+b-c.9", "", "", false, "", 0, "rest", ""},
    TSplitCase{"a b://h/", "", "", "", false, "", 0, "a b://h/", ""},
    TSplitCase{"", "", "", "", false, "", 0, "", ""},
};

TEST(SplitUrl, SplitsEveryPartAsWrittenWithoutDecoding) {
    for (const TSplitCase& expected : splitCases) {
        const TUrlParts parts = splitUrl(expected.url);
        EXPECT_EQ(parts.scheme, expected.scheme) << expected.url;
        EXPECT_EQ(parts.hasUserInfo, expected.hasUserInfo) << expected.url;
        EXPECT_EQ(parts.user, expected.user) << expected.url;
        EXPECT_EQ(parts.password, expected.password) << expected.url;
        EXPECT_EQ(parts.host, expected.host) << expected.url;
        EXPECT_EQ(parts.port, expected.port) << expected.url;
        EXPECT_EQ(parts.path, expected.path) << expected.url;
        EXPECT_EQ(parts.query, expected.query) << expected.url;
    }
}

}  // namespace
