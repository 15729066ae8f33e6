// RML markup: parsed into a shown document, styled, laid out and drawn.
#include "rml_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kvn_fuzz::RmlEngine& engine = kvn_fuzz::rml_engine();
    engine.host->SetInnerRML(kvn_fuzz::text(data, size));
    engine.update();
    return 0;
}
