/*
 * Appends arrived bytes to a body; below 2 MiB, or when they fit, std::string grows it, otherwise
 * a new buffer of at least twice the capacity is reserved, advised for huge pages while empty,
 * then filled.
 */
#include "provider/fetch/body_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t hugePageSize = 2 * 1024 * 1024;
constexpr std::size_t largeCapacity = hugePageSize;

void adviseHugePages(const char* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up, end down: data at 0x201000 spanning 4 MiB advises only 0x400000 to
    // 0x600000.
    const std::uintptr_t first = (begin + hugePageSize - 1) / hugePageSize * hugePageSize;
    const std::uintptr_t last = (begin + size) / hugePageSize * hugePageSize;
    // Only a hint: where the system does not take it, the pages come in the usual size.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void appendToBody(std::string& body, std::string_view bytes) {
    const std::size_t needed = body.size() + bytes.size();
    if (needed <= body.capacity() || needed < largeCapacity) {
        body.append(bytes);
        return;
    }
    std::string grown;
    grown.reserve(std::max(needed, 2 * body.capacity()));
    adviseHugePages(grown.data(), grown.capacity());
    grown.append(body).append(bytes);
    body.swap(grown);
}
