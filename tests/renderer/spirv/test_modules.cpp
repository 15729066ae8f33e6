/*
 * Reads compiled SPIR-V modules from disk, turns the specialiser's byte output into words, and
 * runs the SPIRV-Tools validator, so that the tests compare and check plain word vectors.
 */
#include "spirv/test_modules.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Prismo::test {

std::vector<uint32_t> loadTestModule(const std::string& name) {
    const std::string path = std::string(PRISMO_SPIRV_TEST_DIR) + "/" + name + ".spv";
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() % 4 != 0) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    // Copies whole words only; up to three trailing bytes are dropped.
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

bool validateSpirv(const std::vector<uint32_t>& words, std::string& messages) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_2);
    bool clean = true;
    tools.SetMessageConsumer(
        [&](spv_message_level_t level, const char*, const spv_position_t& position, const char* message) {
            // Severities count upwards from fatal, so this matches fatal, internal and ordinary
            // errors. Warnings are collected as text but don't fail the module.
            if (level <= SPV_MSG_ERROR) clean = false;
            messages += "word " + std::to_string(position.index) + ": " + message + "\n";
        });
    return tools.Validate(words) && clean;
}

} // namespace Prismo::test
