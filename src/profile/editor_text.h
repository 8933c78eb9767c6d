#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text rules of the multi-line editors. An editor keeps its text verbatim; lines are
// split at CR LF, lone LF, lone CR and U+2029 PARAGRAPH SEPARATOR.

// The lines of an editor text, line ends removed; no empty last line after a final line end.
std::vector<std::string> editorLines(std::string_view text);

// The text with one more line at its end, followed by LF.
std::string appendEditorLine(std::string_view text, std::string_view line);
