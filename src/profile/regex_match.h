#pragma once

#include <string>
#include <string_view>

// Matching for the program's expressions: literal text, the inline switch "(?s)", one
// capture group and the greedy ".*". Linear in the length of the text.

// Group `group` of the leftmost match, or "" when there is no match.
std::string regexCapture(std::string_view text, std::string_view expression, int group);

// Every match replaced by `replacement` ($n, ${n}, $&, ${&} and backslash escapes when
// `substitute` is set).
std::string regexReplace(std::string_view text, std::string_view expression, std::string_view replacement,
                         bool substitute);
