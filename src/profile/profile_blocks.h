#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text inside the first <`tag`> ... </`tag`> pair of a profile, or nothing.
std::optional<std::string_view> profileBlock(std::string_view profile, std::string_view tag);

// A block's PEM text as a file of its own holds it: without the line breaks that stand next to
// the tags, with LF line ends, and one LF at the end.
std::string pemFileText(std::string_view block);
