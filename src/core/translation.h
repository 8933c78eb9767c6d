#pragma once

#include <libintl.h>

#include <string>
#include <string_view>

// The program's messages are looked up in its own message catalogue, whatever text domain the
// process has chosen (GTK and GLib look up theirs the same way). The English text is the key, so
// without a catalogue for the user's language the program reads exactly as it always has.
inline constexpr const char* textDomain = "velmor-vpn-to-openvpn";

// A message in the user's language.
inline std::string tr(const char* message) { return dgettext(textDomain, message); }

// A message that depends on a count: the catalogue knows the language's plural rules.
inline std::string trn(const char* singular, const char* plural, unsigned long count) {
    return dngettext(textDomain, singular, plural, count);
}

// Marks a text for the catalogue where it is looked up later, as in a table of constants.
#define N_(message) message
