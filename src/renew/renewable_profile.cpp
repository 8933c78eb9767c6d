#include "renew/renewable_profile.h"

#include <cstddef>
#include <vector>

#include "core/app_error.h"
#include "core/quoted_text.h"

namespace {

// A file reference is quoted up to this many bytes: the line comes from the user's file.
constexpr std::size_t quotedLineBytes = 80;

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The first line whose directive is `name` ("cert client.crt"): OpenVPN then reads the
// certificate or key from that file.
std::optional<std::string_view> fileReference(std::string_view profile, std::string_view name) {
    std::size_t start = 0;
    while (start < profile.size()) {
        std::size_t end = profile.find('\n', start);
        if (end == std::string_view::npos) end = profile.size();
        std::string_view line = profile.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (line.starts_with("--")) line.remove_prefix(2);
        if (line.size() > name.size() && line.starts_with(name) && isBlank(line[name.size()])) return line;
    }
    return std::nullopt;
}

// What keeps the block `name` ("cert") from being renewed, or nothing.
std::optional<std::string> blockProblem(std::string_view profile, std::string_view name, std::string_view what) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t opens = occurrences(profile, open);
    const std::size_t closes = occurrences(profile, close);
    const std::optional<std::string_view> reference = fileReference(profile, name);
    const std::string referenceText =
        reference ? "\"" + quotedText(*reference, quotedLineBytes) + "\"" : std::string();

    if (opens == 0 && closes == 0) {
        if (reference) return "its " + std::string(what) + " is a file reference (" + referenceText + "), not a " + open + " block";
        return "it has no " + open + " block";
    }
    if (opens != 1 || closes != 1) {
        if (opens == closes) return "it has " + std::to_string(opens) + " " + open + " blocks";
        return "its " + open + " and " + close + " tags do not pair up";
    }
    const std::size_t begin = profile.find(open) + open.size();
    const std::size_t end = profile.find(close);
    if (end < begin) return "its " + close + " comes before " + open;
    const std::string_view inside = profile.substr(begin, end - begin);
    bool empty = true;
    for (const char c : inside) empty = empty && (isBlank(c) || c == '\n');
    if (empty) return "its " + open + " block is empty";
    if (reference) return "its " + std::string(what) + " is given twice, in a " + open + " block and as " + referenceText;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> renewalRefusal(std::string_view profile) {
    std::vector<std::string> problems;
    if (auto problem = blockProblem(profile, "cert", "certificate")) problems.push_back(std::move(*problem));
    if (auto problem = blockProblem(profile, "key", "private key")) problems.push_back(std::move(*problem));
    if (problems.empty()) return std::nullopt;
    std::string text = "This profile cannot be renewed: " + problems.front();
    if (problems.size() > 1) text += ", and " + problems.back();
    return text + ".";
}

void refuseUnrenewableProfile(std::string_view profile) {
    if (auto refusal = renewalRefusal(profile)) throw TAppError(*refusal);
}
