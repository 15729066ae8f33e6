// The decoder against the MIPS cross disassembler (mips:4300, no aliases), the
// independent reference: every generated word is disassembled by both and the
// texts must agree, including which words are not VR4300 instructions at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hexfold/encodings.h"
#include "hexfold/instruction.h"

namespace {

using namespace Hexfold;

constexpr std::uint32_t kBase = 0x10000000;

struct Listing {
    std::vector<std::string> lines; // one per word, "mnemonic\toperands"
    bool ok = false;
};

#ifdef HEXFOLD_MIPS_OBJDUMP
Listing run_objdump(const std::vector<std::uint32_t>& words) {
    Listing listing;
    char path[] = "/tmp/hexfold_objdump_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        return listing;
    }
    std::vector<unsigned char> bytes;
    bytes.reserve(words.size() * 4);
    for (std::uint32_t w : words) {
        bytes.insert(bytes.end(), {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                   static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)});
    }
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (written) {
        std::string command = std::string(HEXFOLD_MIPS_OBJDUMP) +
                              " -D -z -b binary -m mips:4300 -EB -M no-aliases --adjust-vma=0x10000000 " + path;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof(buffer), pipe)) {
                // "10000004:\t10000003 \tbeq\tzero,zero,0x10000014"
                std::string line(buffer);
                while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
                std::size_t colon = line.find(":\t");
                if (colon == std::string::npos || line.size() < colon + 12) continue;
                std::size_t text = line.find(" \t", colon);
                if (text == std::string::npos) continue;
                listing.lines.push_back(line.substr(text + 2));
            }
            listing.ok = pclose(pipe) == 0 && listing.lines.size() == words.size();
        }
    }
    std::remove(path);
    return listing;
}
#endif

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The disassembler accepts a few encodings that the VR4300 reserves: jalx (a
// MIPS16 extension), wait and sync.p (other MIPS III parts have them), the
// control moves of coprocessor 0 and the generic operation forms of
// coprocessors 0 and 1.
bool reference_rejects(const std::string& text) {
    if (text == "wait" || text == "sync.p") return true;
    for (const char* prefix : {".word", "jalx\t", "cfc0\t", "ctc0\t", "c0\t", "c1\t"}) {
        if (starts_with(text, prefix)) return true;
    }
    return false;
}

// Pseudo-forms that the disassembler prints even without aliases; our decoder
// keeps only nop, b and negu, so these go back to their base encodings.
std::string reference_base_form(const std::string& text) {
    struct Form {
        const char* pseudo;
        const char* base;
    };
    static const Form forms[] = {{"dli\t", "ori\t"}, {"neg\t", "sub\t"}, {"dneg\t", "dsub\t"}, {"dnegu\t", "dsubu\t"}};
    for (const Form& form : forms) {
        if (starts_with(text, form.pseudo)) {
            // "neg\td,t" -> "sub\td,zero,t"; "dli\tt,imm" -> "ori\tt,zero,imm"
            std::string operands = text.substr(std::string(form.pseudo).size());
            std::size_t comma = operands.find(',');
            return form.base + operands.substr(0, comma) + ",zero" + operands.substr(comma);
        }
    }
    return text;
}

// Our pseudo-forms that the reference prints in their base form.
std::string as_reference_text(const Instruction& insn) {
    std::string text = disassemble(insn);
    if (insn.id == InstructionId::Nop) return "sll\tzero,zero,0x0";
    if (insn.id == InstructionId::B) return "beq\tzero,zero," + text.substr(2);
    return text;
}

std::vector<std::uint32_t> generate_words() {
    std::mt19937 rng(0x4E564D31);
    std::vector<std::uint32_t> words;
    auto random_word = [&] { return static_cast<std::uint32_t>(rng()); };
    // Random other bits, with each 5-bit register field and the low 11 bits
    // cleared half the time so that encodings with reserved zero fields turn up.
    auto sparse = [&] {
        std::uint32_t w = random_word();
        for (int shift : {21, 16, 11, 6}) {
            if (rng() & 1) w &= ~(31u << shift);
        }
        if (rng() & 1) w &= ~0x7FFu;
        return w;
    };
    constexpr int kPerKey = 12;
    for (std::uint32_t opcode = 0; opcode < 64; ++opcode) {
        for (int n = 0; n < kPerKey; ++n) words.push_back(opcode << 26 | (sparse() & 0x3FFFFFF));
    }
    for (std::uint32_t function = 0; function < 64; ++function) { // SPECIAL
        for (int n = 0; n < kPerKey; ++n) words.push_back((sparse() & 0x03FFFFC0) | function);
    }
    for (std::uint32_t rt = 0; rt < 32; ++rt) { // REGIMM
        for (int n = 0; n < kPerKey; ++n) words.push_back(1u << 26 | (sparse() & 0x03E0FFFF) | rt << 16);
    }
    for (std::uint32_t cop = 0x10; cop <= 0x12; ++cop) {
        for (std::uint32_t format = 0; format < 32; ++format) {
            for (int n = 0; n < kPerKey; ++n) words.push_back(cop << 26 | format << 21 | (sparse() & 0x1FFFFF));
        }
        for (std::uint32_t rt = 0; rt < 32; ++rt) { // the branch group's rt
            for (int n = 0; n < 4; ++n) words.push_back(cop << 26 | 8u << 21 | rt << 16 | (random_word() & 0xFFFF));
        }
        for (std::uint32_t format = 16; format < 32; ++format) {
            for (std::uint32_t function = 0; function < 64; ++function) {
                for (int n = 0; n < 4; ++n) {
                    words.push_back(cop << 26 | format << 21 | (sparse() & 0x1FFFC0) | function);
                }
            }
        }
    }
    // Encodings drawn from our own table, and the same with one fixed bit flipped.
    for (const Encoding& e : encodings()) {
        for (int n = 0; n < 16; ++n) words.push_back(e.expected | (random_word() & ~e.mask));
        for (int n = 0; n < 8; ++n) {
            std::uint32_t w = e.expected | (sparse() & ~e.mask);
            std::uint32_t bit;
            do {
                bit = 1u << (rng() % 32);
            } while ((e.mask & bit) == 0);
            words.push_back(w ^ bit);
        }
    }
    for (int n = 0; n < 20000; ++n) words.push_back(random_word());
    return words;
}

TEST(DecoderAgainstObjdump, EveryGeneratedWordDisassemblesTheSame) {
#ifndef HEXFOLD_MIPS_OBJDUMP
    GTEST_SKIP() << "mips-linux-gnu-objdump was not found at configure time";
#else
    std::vector<std::uint32_t> words = generate_words();
    Listing reference = run_objdump(words);
    ASSERT_TRUE(reference.ok) << "objdump failed or printed " << reference.lines.size() << " lines for " << words.size()
                              << " words";
    std::size_t mismatches = 0;
    std::ostringstream report;
    for (std::size_t i = 0; i < words.size(); ++i) {
        Instruction insn = decode(words[i], kBase + static_cast<std::uint32_t>(i * 4));
        std::string theirs = reference_base_form(reference.lines[i]);
        bool agree = reference_rejects(theirs) ? !insn.valid() : insn.valid() && as_reference_text(insn) == theirs;
        if (!agree && ++mismatches <= 40) {
            char word_text[16];
            std::snprintf(word_text, sizeof(word_text), "%08x", words[i]);
            report << word_text << "  ours: " << disassemble(insn) << "   objdump: " << theirs << "\n";
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << words.size() << " words; first ones:\n" << report.str();
#endif
}

} // namespace
