#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// The memory of one JSON tree: nodes and texts are placed one after another in large blocks
// and released together with the tree. Nothing is freed on its own.
class TJsonStore {
public:
    // The first block is sized for a tree read from a text of about that many bytes.
    explicit TJsonStore(std::size_t textSize);
    ~TJsonStore();
    TJsonStore(const TJsonStore&) = delete;
    TJsonStore& operator=(const TJsonStore&) = delete;

    // Room for `count` objects of type T, suitably aligned; the caller constructs them.
    template <typename T>
    T* allocate(std::size_t count) {
        return static_cast<T*>(allocateBytes(count * sizeof(T), alignof(T)));
    }

    // A copy of the text in the store; the view stays valid as long as the store lives.
    std::string_view copy(std::string_view text) {
        if (text.empty()) {
            return {};
        }
        char* at = static_cast<char*>(allocateBytes(text.size(), 1));
        copyBytes(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    // Most texts of a document are names and short values: two overlapping fixed-size copies
    // move them without a call.
    static void copyBytes(char* to, const char* from, std::size_t size) {
        if (size >= 8 && size <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        } else if (size >= 4 && size < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + size - 4, from + size - 4, 4);
        } else {
            std::memcpy(to, from, size);
        }
    }

    void* allocateBytes(std::size_t bytes, std::size_t alignment) {
        const auto address = reinterpret_cast<std::uintptr_t>(cursor_);
        const std::size_t padding = (alignment - address % alignment) % alignment;
        if (static_cast<std::size_t>(limit_ - cursor_) < bytes + padding) {
            return allocateInNewBlock(bytes);
        }
        std::byte* at = cursor_ + padding;
        cursor_ = at + bytes;
        return at;
    }
    void* allocateInNewBlock(std::size_t bytes);

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* cursor_ = nullptr;
    std::byte* limit_ = nullptr;
    std::size_t nextBlockSize_;
};
