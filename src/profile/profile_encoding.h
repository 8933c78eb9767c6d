#pragma once

#include <string>
#include <string_view>

#include "core/main_view.h"

// The bytes of a profile file and the editor text they stand for, without the file system.

struct TLoadedProfile {
    std::string text;  // UTF-8, line ends as in the file
    TFileForm form;
};

// Detects the byte-order mark (FF FE, FE FF, EF BB BF; anything else is UTF-8 without a
// mark) and converts the rest to UTF-8. Broken UTF-16 shows as U+FFFD; UTF-8 is kept as is,
// invalid bytes included. UTF-8 bytes become the text in place, without a copy.
TLoadedProfile decodeProfileBytes(std::string bytes);

// The file form of an editor text: the mark when `form` has one, then every editor line
// followed by LF, all in the encoding of `form`. Bytes that are not UTF-8 become U+FFFD in UTF-16.
std::string encodeProfileBytes(std::string_view editorText, TFileForm form);
