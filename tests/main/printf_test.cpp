#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "guest_printf_state.h"
#include "helpers.h"
#include "kvn/natives.h"
#include "native_call.h"

namespace {

using namespace kvn_test;

constexpr std::uint32_t format_at = 0x80700000;
constexpr std::uint32_t string_at = 0x80710000;

std::uint32_t hi(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<std::uint32_t>(b >> 32);
}
std::uint32_t lo(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return static_cast<std::uint32_t>(b);
}

struct Case {
    const char* name;
    std::string format;
    std::vector<std::uint32_t> args; // a1 on
    std::string expected;
};

class GuestPrintf : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());
        fixture::clear_console_ram();
        kvn::kvn_register_natives();
        put_guest_string(string_at, "abc");
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    // Prints through the export and returns the console's text; checks v0.
    std::string print(const std::string& format, const std::vector<std::uint32_t>& args) {
        put_guest_string(format_at, format);
        return print_at(format_at, args);
    }
    std::string print_at(std::uint32_t address, const std::vector<std::uint32_t>& args,
                         std::uint32_t sp = guest_stack) {
        tarnix::RegisterContext ctx{};
        ctx.r29 = tarnix::guest_address(sp);
        ctx.r4 = tarnix::guest_address(address);
        for (std::size_t i = 0; i < args.size(); i++) {
            if (i < 3) {
                ctx.gprs()[5 + i] = tarnix::sign_extend(args[i]);
            } else {
                tarnix::write_u32(fixture::rdram(), tarnix::guest_address(sp + 4 * static_cast<std::uint32_t>(i + 1)),
                                  args[i]);
            }
        }
        testing::internal::CaptureStdout();
        tarnix::overlays::get_base_export("tarnix_printf")(fixture::rdram(), &ctx);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ctx.r2, tarnix::sign_extend(static_cast<std::uint32_t>(out.size())));
        return out;
    }

    TempFolder folder;
    std::filesystem::path previous;
    // Its mod log is opened in the working folder of the test's first print.
    kvn::detail::FreshState<kvn::detail::PrintfState> printf_state;
};

TEST_F(GuestPrintf, ConversionsByTheCallingConvention) {
    const Case cases[] = {
        {"int then double from an aligned pair", "%d %f", {7, hi(1.5), lo(1.5)}, "7 1.500000"},
        {"double from slot 1 skips to 2", "%f|%d", {0x55, hi(-2.25), lo(-2.25), 9}, "-2.250000|9"},
        {"fourth value from sp + 16", "%d %d %d %d", {1, 2, 3, 4}, "1 2 3 4"},
        {"string width and precision", "[%5.1s]", {string_at}, "[    a]"},
        {"pointer ignores its spec", "%-20p|%p", {0x80025C00, 0x10}, "0x80025C00|0x00000010"},
        {"lone percent at the end", "100%", {}, "100%"},
        {"unknown conversion", "%q%d", {5}, "%q5"},
        {"percent n writes nothing, takes nothing", "%n%d", {5}, "%n5"},
        {"ll reads an aligned pair", "%d %lld", {1, 0x00000001, 0x00000002}, "1 4294967298"},
        {"single l reads one slot", "%ld %d", {0xFFFFFFFF, 3}, "-1 3"},
        {"hh and h narrow", "%hhd %hhu %hd %hx", {0x1FF, 0x1FF, 0x18000, 0x12345}, "-1 255 -32768 2345"},
        {"unsigned forms", "%u %o %X %#x", {0xFFFFFFFF, 8, 0xABC, 0x10}, "4294967295 10 ABC 0x10"},
        {"star width and precision", "[%*.*d]", {6, 3, 7}, "[   007]"},
        {"negative star width left-aligns", "[%*d]", {static_cast<std::uint32_t>(-4), 7}, "[7   ]"},
        {"negative star precision is none", "[%.*s]", {static_cast<std::uint32_t>(-1), string_at}, "[abc]"},
        {"char", "%c%c", {'o', 'k'}, "ok"},
        {"double percent", "%%d", {5}, "%d"},
        {"null string", "%s", {0}, "(null)"},
        {"z and t change nothing", "%zd %td", {3, 4}, "3 4"},
        {"format ends after a length", "%ll", {}, "%ll"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(print(c.format, c.args), c.expected) << c.name;
    }
    // The format address 0 prints "(null)".
    EXPECT_EQ(print_at(0, {}), "(null)");
}

TEST_F(GuestPrintf, HostileFormatsStayBounded) {
    // Widths far beyond the output are clamped; each piece is at most 511 characters.
    std::string out = print("%999999999999d", {7});
    EXPECT_EQ(out.size(), 511u);
    EXPECT_EQ(out.find_first_not_of(' '), std::string::npos) << "the 7 lies past the piece's end";
    out = print("%*d", {static_cast<std::uint32_t>(INT_MIN), 7});
    EXPECT_EQ(out.size(), 511u);
    EXPECT_EQ(out[0], '7') << "left-aligned";
    out = print("%.999999999f", {0, hi(1.0), lo(1.0)});
    EXPECT_EQ(out.size(), 511u);
    EXPECT_EQ(out.substr(0, 4), "1.00");
    // Repeated flags never grow a conversion past what the host accepts.
    out = print(std::string("%") + std::string(3000, '-') + "5d|", {42});
    EXPECT_EQ(out, "42   |");

    // Guest strings outside RDRAM are refused, never read.
    EXPECT_EQ(print("%s|%s", {0x00001000, 0xA0000000}), "(bad address)|(bad address)");
    EXPECT_EQ(print_at(0xC0000000, {}), "(bad address)");
    // A string that runs into the end of the window stops there.
    for (std::uint32_t i = 0; i < 4; i++) { // no terminator before the window ends
        tarnix::write_u8(fixture::rdram(), tarnix::guest_address(0x9FFFFFFC + i), static_cast<std::uint8_t>('w' + i));
    }
    EXPECT_EQ(print("%s", {0x9FFFFFFC}), "wxyz");
    // Stack slots past the window read as 0.
    put_guest_string(format_at, "%d %d %d %d");
    EXPECT_EQ(print_at(format_at, {1, 2, 3}, 0x9FFFFFF0), "1 2 3 0");

    // The format is read up to 4096 bytes; the output is cut at 4096.
    std::string long_format(5000, 'a');
    EXPECT_EQ(print(long_format, {}), std::string(4096, 'a'));
    std::string wide;
    for (int i = 0; i < 10; i++) {
        wide += "%500d";
    }
    EXPECT_EQ(print(wide, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).size(), 4096u);
    EXPECT_EQ(print(std::string(5000, '%'), {}), std::string(2048, '%'));
}

// The log is opened once, in the working folder of the first print.
TEST_F(GuestPrintf, OutputAlsoGoesToTheModLog) {
    print("first %d\n", {1});
    print("second\n", {});
    EXPECT_EQ(read_text(folder / "mod_log.txt"), "first 1\nsecond\n");
}

TEST_F(GuestPrintf, UnwritableLogIsTriedOnce) {
    std::filesystem::create_directory(folder / "mod_log.txt"); // a folder: can't be opened as a file
    EXPECT_EQ(print("still printed", {}), "still printed");
    std::filesystem::remove(folder / "mod_log.txt");
    print("again", {});
    EXPECT_FALSE(std::filesystem::exists(folder / "mod_log.txt")) << "no second attempt";
}

} // namespace
