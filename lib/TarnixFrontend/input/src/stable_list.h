#pragma once

// An append-only list whose records never move: readers on other threads may
// hold a reference or read any index below size() while one writer appends.
// Records live in fixed chunks reached through a fixed table of chunk
// pointers, so growing never reallocates what readers see.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace tarnixinput {

template <typename T, std::size_t ChunkSize = 64, std::size_t MaxChunks = 4096>
class StableList {
public:
    StableList() = default;
    StableList(const StableList&) = delete;
    StableList& operator=(const StableList&) = delete;
    ~StableList() {
        for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
    }

    // Writers only (the caller serialises them). Returns the new record's
    // index; `init` fills the record before readers can see it.
    template <typename Init>
    std::size_t append(Init&& init) {
        const std::size_t index = size_.load(std::memory_order_relaxed);
        const std::size_t chunk = index / ChunkSize;
        if (chunk >= MaxChunks) throw std::length_error("StableList is full");
        T* records = chunks_[chunk].load(std::memory_order_relaxed);
        if (records == nullptr) {
            records = new T[ChunkSize];
            chunks_[chunk].store(records, std::memory_order_release);
        }
        init(records[index % ChunkSize]);
        size_.store(index + 1, std::memory_order_release);
        return index;
    }

    // Any thread: the records below this count are complete.
    std::size_t size() const { return size_.load(std::memory_order_acquire); }

    // Any thread, for an index below size().
    T& operator[](std::size_t index) {
        return chunks_[index / ChunkSize].load(std::memory_order_acquire)[index % ChunkSize];
    }
    const T& operator[](std::size_t index) const {
        return chunks_[index / ChunkSize].load(std::memory_order_acquire)[index % ChunkSize];
    }

private:
    std::array<std::atomic<T*>, MaxChunks> chunks_{};
    std::atomic<std::size_t> size_{0};
};

} // namespace tarnixinput
