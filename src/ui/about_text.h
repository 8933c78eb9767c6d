#pragma once

#include <string>

// The five lines of the About text; the last one credits the author and points to the
// project page.
std::string aboutText();
