/*
 * Translates a test module's functions into host code and publishes them by console address in
 * g_functions, the map that generated code searches through lookup(). build() empties that map, so
 * a test adds its own host functions after it.
 */
#include "emit/live_fixture.h"

#include <cstdio>
#include <stdexcept>

namespace hexfold_test::live {

std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
// An address not in the map throws std::out_of_range instead of giving null.
tarnix::GuestFunction* lookup(std::int32_t address) { return g_functions.at(address); }

void switch_error_throws(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s %08X %08X", function, jr_vram, table_vram);
    throw std::runtime_error(text);
}

void throw_from_host(std::uint8_t*, RegisterContext*) { throw std::runtime_error("thread destroyed"); }

bool LiveModule::build() {
    Section section;
    section.ram_addr = kBase;
    section.size = static_cast<std::uint32_t>(context_.code_image.size()) + 0x100;
    section.relocatable = true;
    section.relocs = relocs_;
    context_.sections = {section};
    context_.all_sections_relocatable = all_sections_relocatable;
    inputs.get_function = &lookup;
    LiveGenerator generator(context_.functions.size(), inputs);
    // gtest allows one capture per stream at a time, so both end before any return.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool translated = true;
    for (std::size_t i = 0; i < context_.functions.size() && translated; ++i) {
        translated = translate_function_live(generator, context_, i, nullptr, nullptr, true);
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    result_ = generator.finish();
    // A refused module leaves the entries of the previous build in g_functions.
    if (!translated || !result_.good) return false;
    g_functions.clear();
    for (std::size_t i = 0; i < context_.functions.size(); ++i) {
        // The key is signed, as lookup() receives it: 0x81000000 is stored as -0x7F000000.
        g_functions[static_cast<std::int32_t>(context_.functions[i].vram)] = result_.functions[i];
    }
    return true;
}

} // namespace hexfold_test::live
