// Turns the QEMU-side runner's output into a corpus file: the cases of each
// function with the registers it reads and writes, named as the harness
// names them, against the addresses of the copy linked at console addresses.
//
// make_corpus <console.elf> <runner output> <corpus.json> [o32|n32]
//
// o32 runs with FR = 0: the runner's fields are words, a double lies in a
// pair of float registers and a long long in a pair of general ones. n32 runs
// with FR = 1: every field is a whole 64-bit register and each argument has a
// register of its own (f12, f13; a0, a1).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "writer/elf_object.h"

namespace {

// Must match corpus.h.
enum Kind {
    // Numbering runs on from 1, so kAsm is 14 and reaches the parser as hex e. A
    // default-constructed Case has kind 0, which matches no entry here.
    kI1 = 1, kI2, kDiv, kL2, kF2, kD2, kI2F, kF2I, kI2D, kD2I, kF2D, kD2F, kMem, kAsm
};
// Length in bytes of diff_buf as the corpus states it. The memory fields hold two hex digits per
// byte, so a full buffer is 128 characters.
constexpr unsigned kBufLen = 64;

// The 19 characters are "0x", sixteen digits and the terminating null. Padding to full width gives
// every register value the same form.
std::string hex64(std::uint64_t v) {
    char text[19];
    std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}
// Sign-extends a word the way a 64-bit MIPS register holds a 32-bit integer: 0x80000000 becomes
// 0xffffffff80000000, while 0x1234 only gains leading zeros.
std::string gpr(std::uint32_t v) {
    return hex64(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))));
}
// Float words are zero-extended, unlike those in gpr: 0xc0100000 becomes 0x00000000c0100000.
std::string fpr(std::uint32_t v) { return hex64(v); }

// The sign bit is masked out, so NaNs of either sign match. 0x7fc00000 is a NaN; 0x7f800000 has an
// empty mantissa, is infinity and does not match.
bool float_nan(std::uint32_t v) { return (v & 0x7f800000) == 0x7f800000 && (v & 0x7fffff); }
// A zero exponent with a non-zero mantissa; the mantissa test keeps both +0 and -0 out.
bool float_denorm(std::uint32_t v) { return (v & 0x7f800000) == 0 && (v & 0x7fffff); }
// The high word holds only the top 20 mantissa bits, so a NaN may show itself in the low word
// alone: hi 0x7ff00000 is infinity with lo 0 but a NaN with lo 1.
bool double_nan(std::uint32_t hi, std::uint32_t lo) {
    return (hi & 0x7ff00000) == 0x7ff00000 && ((hi & 0xfffff) || lo);
}

// A conversion input exactly halfway between two integers: round.w rounds
// it away from zero in translated code and to even on the console.
bool float_tie(std::uint32_t v) {
    float x;
    std::memcpy(&x, &v, 4);
    // For 0x40200000, which is 2.5, the fraction is 0.5 and this is a tie; -2.25 leaves 0.25 and
    // is not. NaN and infinity both give a NaN difference, which compares unequal, so neither is
    // flagged.
    return std::fabs(x - std::trunc(x)) == 0.5f;
}
bool double_tie(std::uint32_t hi, std::uint32_t lo) {
    const std::uint64_t v = std::uint64_t{hi} << 32 | lo;
    double x;
    std::memcpy(&x, &v, 8);
    return std::fabs(x - std::trunc(x)) == 0.5;
}

// One parsed runner line. The slots of regs are a0-a3 at 0-3, f12-f15 at 4-7, v0 and v1 at 8-9, f0
// and f1 at 10-11. The memory fields stay as hex text and are copied to the corpus undecoded.
struct Case {
    unsigned kind = 0;
    std::uint64_t regs[12] = {};
    std::string mem_in, mem_out;
};

std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// A case of the n32 runner: whole registers, one per argument. A single's
// register keeps the upper half it had (zero on both sides), so the whole
// register is compared.
void n32_case(unsigned kind, const std::uint64_t* w, nlohmann::ordered_json& in, nlohmann::ordered_json& out,
              std::vector<std::string>& flags) {
    switch (kind) {
    case kI1: case kI2F: case kI2D:
        in["a0"] = hex64(w[0]);
        break;
    case kI2: case kDiv: case kMem: case kAsm:
        in["a0"] = hex64(w[0]);
        in["a1"] = hex64(w[1]);
        // The flag covers both divisions without a defined result: a zero divisor, and 0x80000000
        // / -1, whose quotient does not fit in an int. Low words are enough because the runner
        // sign-extends int arguments, so -1 arrives as sixteen f digits.
        if (kind == kDiv && (low(w[1]) == 0 || (low(w[0]) == 0x80000000 && low(w[1]) == 0xffffffff))) {
            flags.push_back("div0");
        }
        break;
    case kL2:
        in["a0"] = hex64(w[0]);
        in["a1"] = hex64(w[1]);
        break;
    case kF2:
        in["f12"] = hex64(w[4]);
        // The second argument is in slot 5 (f13) here, whereas the o32 path finds a second single
        // in slot 6 (f14).
        in["f13"] = hex64(w[5]);
        if (float_nan(low(w[4])) || float_nan(low(w[5]))) flags.push_back("nan_in");
        if (float_denorm(low(w[4])) || float_denorm(low(w[5]))) flags.push_back("denorm");
        break;
    case kF2I: case kF2D:
        in["f12"] = hex64(w[4]);
        if (float_nan(low(w[4]))) flags.push_back("nan_in");
        // Only the conversion to integer has to round; widening a single to a double is exact, so
        // kF2D gets no tie flag.
        if (kind == kF2I && float_tie(low(w[4]))) flags.push_back("tie");
        break;
    case kD2:
        in["f12"] = hex64(w[4]);
        in["f13"] = hex64(w[5]);
        if (double_nan(high(w[4]), low(w[4])) || double_nan(high(w[5]), low(w[5]))) flags.push_back("nan_in");
        break;
    case kD2I: case kD2F:
        in["f12"] = hex64(w[4]);
        if (double_nan(high(w[4]), low(w[4]))) flags.push_back("nan_in");
        if (kind == kD2I && double_tie(high(w[4]), low(w[4]))) flags.push_back("tie");
        break;
    }
    switch (kind) {
    case kF2: case kI2F: case kD2F:
        out["f0"] = hex64(w[10]);
        if (float_nan(low(w[10]))) flags.push_back("nan_out");
        break;
    case kD2: case kI2D: case kF2D:
        out["f0"] = hex64(w[10]);
        if (double_nan(high(w[10]), low(w[10]))) flags.push_back("nan_out");
        break;
    default:
        // Integer results, long long included, fit whole in v0, so slot 9 (v1) is not written for
        // this ABI.
        out["v0"] = hex64(w[8]);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_corpus <console.elf> <runner output> <corpus.json> [o32|n32]\n");
        return 2;
    }
    // Leaving out the fifth argument selects o32; any other spelling than the two names is
    // rejected below.
    const bool n32 = argc == 5 && std::string(argv[4]) == "n32";
    if (argc == 5 && !n32 && std::string(argv[4]) != "o32") {
        std::fprintf(stderr, "unknown ABI %s\n", argv[4]);
        return 2;
    }
    std::ifstream elf_in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(elf_in), {}};
    std::string error;
    std::optional<Hexfold::elf::Object> elf = Hexfold::elf::read_object(file, error);
    if (!elf || !elf->executable) {
        std::fprintf(stderr, "%s: %s\n", argv[1], elf ? "not a linked executable" : error.c_str());
        return 1;
    }
    // The pointers refer into elf->symbols, so that vector must stay alive and unchanged while the
    // map is used. If a name occurs twice, the later symbol wins.
    std::map<std::string, const Hexfold::elf::Symbol*> symbols;
    for (const auto& s : elf->symbols) symbols[s.name] = &s;
    if (!symbols.count("diff_buf")) {
        std::fprintf(stderr, "%s: no diff_buf\n", argv[1]);
        return 1;
    }
    const std::uint32_t buf = symbols["diff_buf"]->value;

    std::ifstream runner(argv[2]);
    // The map sorts by name, so this list keeps the order in which functions first appear, and the
    // corpus follows it.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Case>> cases;
    for (std::string line; std::getline(runner, line);) {
        std::istringstream fields(line);
        std::string tag, name;
        Case c;
        // std::hex stays set on the stream, so the register fields read next are parsed as hex
        // too.
        fields >> tag >> name >> std::hex >> c.kind;
        for (std::uint64_t& r : c.regs) fields >> r;
        fields >> c.mem_in >> c.mem_out;
        // A missing or unparsable field leaves the stream failed, so a short or blank line ends
        // the run. Functions without memory print "-" twice, which keeps the field count the same
        // for every kind.
        if (tag != "C" || !fields) {
            std::fprintf(stderr, "%s: malformed line: %s\n", argv[2], line.c_str());
            return 1;
        }
        // This has to come before the next line, whose operator[] creates the entry and would make
        // every name look already seen.
        if (!cases.count(name)) order.push_back(name);
        cases[name].push_back(c);
    }

    nlohmann::ordered_json functions = nlohmann::ordered_json::array();
    for (const std::string& name : order) {
        auto symbol = symbols.find(name);
        if (symbol == symbols.end() || symbol->second->size == 0) {
            std::fprintf(stderr, "%s: no sized function %s\n", argv[1], name.c_str());
            return 1;
        }
        nlohmann::ordered_json function;
        function["name"] = name;
        // Keeps "0x" and drops the upper eight digits, which end at position 10:
        // 0x0000000080001000 becomes 0x80001000.
        function["addr"] = hex64(symbol->second->value).substr(0, 2) + hex64(symbol->second->value).substr(10);
        function["size"] = symbol->second->size;
        function["mem"] = nlohmann::ordered_json::array();
        const unsigned kind = cases[name].front().kind;
        // The list of key and value pairs becomes one JSON object, appended as a single array
        // element.
        if (kind == kMem) function["mem"].push_back({{"name", "diff_buf"}, {"addr", buf}, {"len", kBufLen}});
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Case& c : cases[name]) {
            std::uint32_t r[12];
            // The o32 branch works on these low words; the runner's fields are 32 bits wide there,
            // so nothing is lost.
            for (int i = 0; i < 12; ++i) r[i] = low(c.regs[i]);
            const std::uint64_t* w = c.regs;
            nlohmann::ordered_json in = nlohmann::ordered_json::object(), out = nlohmann::ordered_json::object();
            std::vector<std::string> flags;
            if (n32) {
                n32_case(c.kind, w, in, out, flags);
            } else {
            switch (c.kind) {
            case kI1: case kI2F: case kI2D:
                in["a0"] = gpr(r[0]);
                break;
            case kI2: case kDiv: case kMem: case kAsm:
                in["a0"] = gpr(r[0]);
                in["a1"] = gpr(r[1]);
                if (c.kind == kDiv && (r[1] == 0 || (r[0] == 0x80000000 && r[1] == 0xffffffff))) {
                    flags.push_back("div0");
                }
                break;
            case kL2:
                // A long long takes two registers, high word first: the runner passes 0x100000000
                // as a0 = 1, a1 = 0. Each half is sign-extended on its own.
                for (int i = 0; i < 4; ++i) in["a" + std::to_string(i)] = gpr(r[i]);
                break;
            case kF2:
                in["f12"] = fpr(r[4]);
                in["f14"] = fpr(r[6]);
                if (float_nan(r[4]) || float_nan(r[6])) flags.push_back("nan_in");
                if (float_denorm(r[4]) || float_denorm(r[6])) flags.push_back("denorm");
                break;
            case kF2I: case kF2D:
                in["f12"] = fpr(r[4]);
                if (float_nan(r[4])) flags.push_back("nan_in");
                if (c.kind == kF2I && float_tie(r[4])) flags.push_back("tie");
                break;
            case kD2:
                // Here the low word comes first, the reverse of the integer pairs: 1.5 is f12 = 0
                // and f13 = 0x3ff80000. That is why the NaN and tie tests pass the odd slot as the
                // high word.
                for (int i = 0; i < 4; ++i) in["f" + std::to_string(12 + i)] = fpr(r[4 + i]);
                if (double_nan(r[5], r[4]) || double_nan(r[7], r[6])) flags.push_back("nan_in");
                break;
            case kD2I: case kD2F:
                in["f12"] = fpr(r[4]);
                in["f13"] = fpr(r[5]);
                if (double_nan(r[5], r[4])) flags.push_back("nan_in");
                if (c.kind == kD2I && double_tie(r[5], r[4])) flags.push_back("tie");
                break;
            default:
                std::fprintf(stderr, "%s: unknown kind %u\n", name.c_str(), c.kind);
                // Nothing has been written yet, since the output file is opened only after all
                // functions are converted.
                return 1;
            }
            switch (c.kind) {
            case kL2:
                out["v0"] = gpr(r[8]);
                out["v1"] = gpr(r[9]);
                break;
            case kF2: case kI2F: case kD2F:
                out["f0"] = fpr(r[10]);
                if (float_nan(r[10])) flags.push_back("nan_out");
                break;
            case kD2: case kI2D: case kF2D:
                // The double as the whole slot of f0 (its upper half is f1's
                // word), and f1 on its own, which also says an upper half of 0.
                out["f0"] = hex64(std::uint64_t{r[11]} << 32 | r[10]);
                out["f1"] = fpr(r[11]);
                if (double_nan(r[11], r[10])) flags.push_back("nan_out");
                break;
            default:
                out["v0"] = gpr(r[8]);
            }
            }
            nlohmann::ordered_json one;
            // The four keys are present in every case; for kinds other than kMem both memory
            // arrays stay empty.
            one["in"] = in;
            one["mem_in"] = nlohmann::ordered_json::array();
            one["out"] = out;
            one["mem_out"] = nlohmann::ordered_json::array();
            if (c.kind == kMem) {
                one["mem_in"].push_back({{"addr", buf}, {"hex", c.mem_in}});
                // Only the bytes are given; the address is the one already recorded for diff_buf
                // in the function's mem list.
                one["mem_out"].push_back(c.mem_out);
            }
            one["flags"] = flags;
            list.push_back(one);
        }
        function["cases"] = list;
        functions.push_back(function);
    }

    std::string elf_name = argv[1];
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    elf_name = elf_name.substr(elf_name.find_last_of('/') + 1);
    nlohmann::ordered_json corpus;
    corpus["schema"] = "mips-diff-corpus/1";
    corpus["elf"] = elf_name;
    corpus["abi"] = n32 ? "n32" : "o32";
    corpus["fr"] = n32 ? 1 : 0;
    // Coprocessor 1 usable; FR (bit 26) set for n32.
    corpus["env"] = {{"sp", "0x80380000"}, {"scratch", "0x80380000"}, {"scratch_len", 0x10000},
                     {"cop0_status", n32 ? "0x24000000" : "0x20000000"}, {"fcsr", "0x00000000"}};
    corpus["functions"] = functions;
    std::ofstream(argv[3]) << corpus.dump(1) << '\n';
    return 0;
}
