/*
 * Turns split URL parts into the text of one GET request, with base64Encode for the Basic
 * credentials.
 */
#include "provider/fetch/http_request.h"

std::string requestTarget(const TUrlParts& url) {
    // An empty path becomes "/", and "a/b" becomes "/a/b".
    std::string target = url.path.starts_with('/') ? url.path : "/" + url.path;
    if (!url.query.empty()) target += "?" + url.query;
    return target;
}

std::string buildGetRequest(const TUrlParts& url) {
    std::string request = "GET " + requestTarget(url) + " HTTP/1.1\r\n";
    // User and password are joined by ':' even when the password is empty: user "u" alone encodes
    // "u:" as "dTo=".
    if (url.hasUserInfo) request += "Authorization: Basic " + base64Encode(url.user + ":" + url.password) + "\r\n";
    request += "Host: " + url.host;
    if (url.port != 0) request += ":" + std::to_string(url.port);
    request += "\r\n";
    request += "User-Agent: ";
    request += fixedUserAgent;
    request += "\r\nConnection: close\r\n\r\n";
    return request;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes gives four characters; one or two bytes may remain.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        encoded += alphabet[group >> 18 & 63];
        encoded += alphabet[group >> 12 & 63];
        encoded += alphabet[group >> 6 & 63];
        encoded += alphabet[group & 63];
    }
    // One byte left gives two characters and "==": "a" (0x61) makes 0x610000, hence "YQ=="; two
    // bytes give three characters and "=".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        encoded += alphabet[group >> 18 & 63];
        encoded += alphabet[group >> 12 & 63];
        encoded += left == 2 ? alphabet[group >> 6 & 63] : '=';
        encoded += '=';
    }
    return encoded;
}
