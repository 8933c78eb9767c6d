#include "provider/fetch/http_request.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

const std::string userAgentLine = "User-Agent: " + std::string(fixedUserAgent) + "\r\n";

struct TRequestCase {
    std::string_view url;
    std::string_view requestLine;
    std::string_view authorizationLine;  // empty: none may be sent
    std::string_view hostLine;
};

constexpr std::array requestCases{
    // The renewal address writes ":443", so the Host line carries it although it is the default.
    TRequestCase{"https://api.velmor.net:443/3/cert", "GET /3/cert HTTP/1.1", "", "Host: api.velmor.net:443"},
    TRequestCase{"https://velmor.net/provider.json", "GET /provider.json HTTP/1.1", "", "Host: velmor.net"},
    TRequestCase{"https://velmor.net", "GET / HTTP/1.1", "", "Host: velmor.net"},
    TRequestCase{"HTTP://Velmor.Net/a/b?x=1&y=%20#frag", "GET /a/b?x=1&y=%20 HTTP/1.1", "", "Host: Velmor.Net"},
    TRequestCase{"http://h?q", "GET /?q HTTP/1.1", "", "Host: h"},
    TRequestCase{"http://h/p?", "GET /p HTTP/1.1", "", "Host: h"},
    TRequestCase{"http:h/x", "GET /h/x HTTP/1.1", "", "Host: "},
    TRequestCase{"http://Aladdin:open sesame@h:8080/", "GET / HTTP/1.1",
                 "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Host: h:8080"},
    TRequestCase{"http://user@h/", "GET / HTTP/1.1", "Authorization: Basic dXNlcjo=", "Host: h"},
};

TEST(BuildGetRequest, SendsExactlyTheFixedLinesInOrder) {
    for (const TRequestCase& expected : requestCases) {
        std::string wanted = std::string(expected.requestLine) + "\r\n";
        if (!expected.authorizationLine.empty()) wanted += std::string(expected.authorizationLine) + "\r\n";
        wanted += std::string(expected.hostLine) + "\r\n" + userAgentLine + "Connection: close\r\n\r\n";
        EXPECT_EQ(buildGetRequest(splitUrl(expected.url)), wanted) << expected.url;
    }
}

TEST(Base64Encode, MatchesTheStandardVectors) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 9> vectors{{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
        {std::string_view("\0\xfb\xff", 3), "APv/"},
    }};
    for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64Encode(plain), encoded) << plain;
}

}  // namespace
