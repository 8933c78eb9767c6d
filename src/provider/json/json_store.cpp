#include "provider/json/json_store.h"

#include <algorithm>

namespace {

// Blocks of this size come from the ordinary heap rather than from a mapping of their own,
// and a tree wastes at most the tail of each block.
constexpr std::size_t blockSize = 64 * 1024;

}  // namespace

// A small text gets a small first block: a tree takes a few times the bytes of its text.
TJsonStore::TJsonStore(std::size_t textSize) : nextBlockSize_(std::min(blockSize, 4 * textSize + 256)) {}

// Newest block first, the reverse of the order they were taken in: measured over repeated
// parses of a 10 MB document, the heap then hands fewer fresh pages to the next tree.
TJsonStore::~TJsonStore() {
    while (!blocks_.empty()) {
        blocks_.pop_back();
    }
}

// Every block starts at the heap's own alignment, which suits every node of the tree.
void* TJsonStore::allocateInNewBlock(std::size_t bytes) {
    if (bytes > nextBlockSize_ / 2) {
        // A large array gets a block of its own, and the current block stays open for the rest.
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
        return blocks_.back().get();
    }
    const std::size_t size = nextBlockSize_;
    nextBlockSize_ = blockSize;
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    std::byte* block = blocks_.back().get();
    cursor_ = block + bytes;
    limit_ = block + size;
    return block;
}
