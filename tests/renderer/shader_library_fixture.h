#pragma once
// A Vulkan device with the shader library's common shaders: where most of the
// renderer's GPU tests start.
#include <memory>

#include "shaders/shader_library.h"
#include "vulkan_fixture.h"

namespace Prismo::test {

class ShaderLibraryTest : public grael::test::RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonShaders(renderInterface, device);
    }
    void TearDown() override {
        library.reset();
        RhiVulkanTest::TearDown();
    }

    std::unique_ptr<ShaderLibrary> library;
};

} // namespace Prismo::test
