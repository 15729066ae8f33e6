#pragma once

// BPS patches written by the tests, with the format's own number encoding
// (the encoder's side of it, so that the applier's decoder is checked).

#include <cstdint>
#include <string>
#include <vector>

namespace mod_test {

class BpsBuilder {
public:
    BpsBuilder(std::uint64_t source_size, std::uint64_t target_size, const std::string& metadata = "") {
        out_ = {'B', 'P', 'S', '1'};
        number(source_size);
        number(target_size);
        number(metadata.size());
        out_.insert(out_.end(), metadata.begin(), metadata.end());
    }

    void number(std::uint64_t value) {
        for (;;) {
            const std::uint8_t x = value & 0x7F;
            value >>= 7;
            if (value == 0) {
                out_.push_back(0x80 | x);
                return;
            }
            out_.push_back(x);
            value--;
        }
    }
    void signed_number(std::int64_t value) {
        number((static_cast<std::uint64_t>(value < 0 ? -value : value) << 1) | (value < 0 ? 1 : 0));
    }
    BpsBuilder& source_read(std::uint64_t length) {
        number(((length - 1) << 2) | 0);
        return *this;
    }
    BpsBuilder& target_read(const std::string& literal) {
        number(((literal.size() - 1) << 2) | 1);
        out_.insert(out_.end(), literal.begin(), literal.end());
        return *this;
    }
    BpsBuilder& source_copy(std::uint64_t length, std::int64_t offset) {
        number(((length - 1) << 2) | 2);
        signed_number(offset);
        return *this;
    }
    BpsBuilder& target_copy(std::uint64_t length, std::int64_t offset) {
        number(((length - 1) << 2) | 3);
        signed_number(offset);
        return *this;
    }
    BpsBuilder& raw(std::vector<std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // The trailer's checksums are never verified: arbitrary bytes.
    std::vector<std::uint8_t> finish() const {
        std::vector<std::uint8_t> patch = out_;
        for (int i = 0; i < 12; i++) {
            patch.push_back(static_cast<std::uint8_t>(0xC0 + i));
        }
        return patch;
    }

private:
    std::vector<std::uint8_t> out_;
};

// The patch of the tests: every action kind, an overlapping target copy and
// negative offsets, from "ABCDEFGHIJKLMNOP" to "ABCDxyzKLMKLMKLMABBC".
inline std::vector<std::uint8_t> sample_patch() {
    return BpsBuilder(16, 20, "meta")
        .source_read(4)      // ABCD
        .target_read("xyz")  // xyz
        .source_copy(3, 10)  // KLM, the source position goes 0 -> 10 -> 13
        .target_copy(6, 7)   // from 7 (K): KLM then the three it just appended
        .target_copy(2, -13) // the target position went to 13; back to 0: AB
        .source_copy(2, -12) // 13 -> 1: BC
        .finish();
}

} // namespace mod_test
