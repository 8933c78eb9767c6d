#include "provider/fetch/body_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::size_t hugePageSize = 2 * 1024 * 1024;
constexpr std::size_t largeCapacity = hugePageSize;

void adviseHugePages(const char* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePageSize - 1) / hugePageSize * hugePageSize;
    const std::uintptr_t last = (begin + size) / hugePageSize * hugePageSize;
    // Only a hint: where the system does not take it, the pages come in the usual size.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void reserveBodyRoom(std::string& body, std::size_t extra) {
    const std::size_t needed = body.size() + extra;
    if (needed <= body.capacity()) return;
    const std::size_t capacity = std::max(needed, 2 * body.capacity());
    if (capacity < largeCapacity) {
        body.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
    adviseHugePages(grown.data(), grown.capacity());
    grown.append(body);
    body.swap(grown);
}

void appendToBody(std::string& body, std::string_view bytes) {
    reserveBodyRoom(body, bytes.size());
    body.append(bytes);
}
