// RCSS style sheets: parsed, then applied to a fixed document that is laid out and drawn.
#include "rml_engine.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kvn_fuzz::RmlEngine& engine = kvn_fuzz::rml_engine();
    static const bool markup = [&] {
        engine.host->SetInnerRML("<div id=\"a\" class=\"b c\"><p>Text <span>more</span></p><input type=\"text\"/>"
                                 "<img src=\"x.png\"/><button>OK</button></div><div class=\"b\">2</div>");
        return true;
    }();
    (void)markup;
    auto sheet = std::make_shared<Rml::StyleSheetContainer>();
    sheet->LoadStyleSheetContainer(kvn_fuzz::text(data, size), "fuzz.rcss");
    engine.document->SetStyleSheetContainer(sheet);
    engine.update();
    return 0;
}
