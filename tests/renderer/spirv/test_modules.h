#pragma once
// The specialiser tests' modules: fixtures assembled and HLSL compiled at build time.
#include <cstdint>
#include <string>
#include <vector>

namespace Prismo::test {

// The words of <build>/spirv/<name>.spv; empty (with a test failure) when unreadable.
std::vector<uint32_t> loadTestModule(const std::string& name);

std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);

// Validates for Vulkan 1.2 with SPIRV-Tools; the validator's messages go to `messages`.
bool validateSpirv(const std::vector<uint32_t>& words, std::string& messages);

} // namespace Prismo::test
