// A context with one shown document and a style sheet, for the engine's tests.
#pragma once

#include <Rml/Core.h>

#include <gtest/gtest.h>

namespace rml_test {

// Gives each test its own 800x600 context holding one shown, empty document. Tests install a style
// sheet, append elements, then call the context's update themselves, since no helper here does.
// Fonts are loaded separately, by tests that measure text.
inline const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

// Loads the test fonts once per process: regular and bold of one family.
inline void load_test_fonts() {
    // The result is kept for the process, so a failed load fails each later call too.
    static bool loaded = [] {
        bool ok = Rml::LoadFontFace(std::string(kFontDir) + "DejaVuSans.ttf");
        // The call comes before "&& ok" so the bold face is tried even when the regular one
        // failed.
        ok = Rml::LoadFontFace(std::string(kFontDir) + "DejaVuSans-Bold.ttf") && ok;
        return ok;
    }();
    ASSERT_TRUE(loaded) << "the DejaVu fonts (fonts-dejavu-core) are needed";
}

class RmlDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Rml::Initialise();
        static int counter = 0;
        // The counter gives each context a distinct name, "test0" then "test1", and TearDown
        // removes it by that name.
        context = Rml::CreateContext("test" + std::to_string(counter++), Rml::Vector2i(800, 600), nullptr);
        ASSERT_NE(context, nullptr);
        document = context->CreateDocument("body");
        // Layout passes over hidden documents, so boxes would stay unplaced without this.
        document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    }
    void TearDown() override { Rml::RemoveContext(context->GetName()); }

    void set_sheet(const std::string& text) {
        auto sheet = std::make_shared<Rml::StyleSheetContainer>();
        EXPECT_TRUE(sheet->LoadStyleSheetContainer(text, "test.rcss"))
            << (sheet->GetErrors().empty() ? "" : sheet->GetErrors().front());
        document->SetStyleSheetContainer(sheet);
    }

    Rml::Element* add(Rml::Element* parent, const std::string& tag, const std::string& id = "",
                      const std::string& cls = "") {
        // The parent takes ownership; the returned pointer is only borrowed.
        Rml::Element* e = parent->AppendChild(document->CreateElement(tag));
        if (!id.empty()) e->SetId(id);
        if (!cls.empty()) e->SetClassNames(cls);
        return e;
    }

    Rml::Context* context = nullptr;
    Rml::ElementDocument* document = nullptr;
};

} // namespace rml_test
