#pragma once

#include <string>
#include <string_view>

// Appends to a body that may grow to many megabytes. Growth doubles the capacity, driven only
// by bytes that have arrived, never by a size a server declares. Once a buffer is large, its
// new storage is marked for huge pages before any byte is written to it: the kernel then maps
// it in 2 MiB steps instead of one fault per 4 KiB page, which otherwise costs more than
// receiving and decrypting the data.
void appendToBody(std::string& body, std::string_view bytes);
