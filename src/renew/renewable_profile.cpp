/*
 * Decides whether a profile's text can take a new certificate and key, and if not, builds one
 * translated sentence saying why. renewalRefusal checks the "cert" block and then the "key" block
 * through blockProblem. blockProblem counts the opening and closing tags, looks for a matching
 * file-reference line through fileReference, and returns the first problem it finds for that
 * block. refuseUnrenewableProfile turns any refusal into a TAppError.
 */
#include "renew/renewable_profile.h"

#include <cstddef>
#include <vector>

#include "core/app_error.h"
#include "core/formatted_text.h"
#include "core/quoted_text.h"
#include "core/translation.h"

namespace {

// A file reference is quoted up to this many bytes: the line comes from the user's file.
constexpr std::size_t quotedLineBytes = 80;

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    // Each search resumes after the previous match, so matches never overlap: "<cert><cert>"
    // counts 2.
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
        // Lines split on '\n' only; a trailing '\r' is trimmed later as a blank.
        std::size_t end = profile.find('\n', start);
        if (end == std::string_view::npos) end = profile.size();
        std::string_view line = profile.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        // A leading "--" is dropped, so "--cert a.crt" counts the same as "cert a.crt".
        if (line.starts_with("--")) line.remove_prefix(2);
        // The name must be followed by a blank, so "certificate x" or a bare "cert" does not
        // match. The line returned is the trimmed one.
        if (line.size() > name.size() && line.starts_with(name) && isBlank(line[name.size()])) return line;
    }
    return std::nullopt;
}

// The clauses that name the block's content ("its certificate is …"), whole for translators.
struct TBlockWords {
    const char* fileReference;
    const char* givenTwice;
};

// What keeps the block `name` ("cert") from being renewed, or nothing.
std::optional<std::string> blockProblem(std::string_view profile, std::string_view name, const TBlockWords& words) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t opens = occurrences(profile, open);
    const std::size_t closes = occurrences(profile, close);
    const std::optional<std::string_view> reference = fileReference(profile, name);
    const std::string referenceText = reference ? quotedText(*reference, quotedLineBytes) : std::string();

    // With no tags at all, a file-reference line explains why the block is missing.
    if (opens == 0 && closes == 0) {
        if (reference) return formatText(tr(words.fileReference), referenceText, open);
        return formatText(tr("it has no {1} block"), open);
    }
    // Two opens and two closes give "it has 2 <cert> blocks"; two opens and one close give the
    // unpaired-tags message.
    if (opens != 1 || closes != 1) {
        if (opens == closes) {
            return formatText(trn("it has {1} {2} block", "it has {1} {2} blocks", opens), std::to_string(opens), open);
        }
        return formatText(tr("its {1} and {2} tags do not pair up"), open, close);
    }
    const std::size_t begin = profile.find(open) + open.size();
    const std::size_t end = profile.find(close);
    // Each tag occurs exactly once here, so this catches "</cert>…<cert>".
    if (end < begin) return formatText(tr("its {1} comes before {2}"), close, open);
    const std::string_view inside = profile.substr(begin, end - begin);
    bool empty = true;
    // The block counts as empty when every character is blank or a newline, e.g.
    // "<key>\r\n</key>".
    for (const char c : inside) empty = empty && (isBlank(c) || c == '\n');
    if (empty) return formatText(tr("its {1} block is empty"), open);
    // A block that holds text is still refused when a file-reference line also names the content.
    if (reference) return formatText(tr(words.givenTwice), open, referenceText);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> renewalRefusal(std::string_view profile) {
    std::vector<std::string> problems;
    const TBlockWords certificateWords{N_("its certificate is a file reference (\"{1}\"), not a {2} block"),
                                       N_("its certificate is given twice, in a {1} block and as \"{2}\"")};
    const TBlockWords keyWords{N_("its private key is a file reference (\"{1}\"), not a {2} block"),
                               N_("its private key is given twice, in a {1} block and as \"{2}\"")};
    if (auto problem = blockProblem(profile, "cert", certificateWords)) problems.push_back(std::move(*problem));
    if (auto problem = blockProblem(profile, "key", keyWords)) problems.push_back(std::move(*problem));
    if (problems.empty()) return std::nullopt;
    // Only two blocks are checked, so front is the certificate's problem and back is the key's.
    if (problems.size() > 1) {
        return formatText(tr("This profile cannot be renewed: {1}, and {2}."), problems.front(), problems.back());
    }
    return formatText(tr("This profile cannot be renewed: {1}."), problems.front());
}

void refuseUnrenewableProfile(std::string_view profile) {
    if (auto refusal = renewalRefusal(profile)) throw TAppError(*refusal);
}
