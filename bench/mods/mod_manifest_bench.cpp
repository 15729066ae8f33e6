// Reading a manifest whose config schema holds one enum of n distinct strings,
// at the schema's bound and below it. The duplicate check is one hash lookup
// per string, so the time per string stays flat as n grows: compare the
// per-item rates of the three sizes (a quadratic check quadruples the time per
// string from 1024 to 4096).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tarnix/config.h"
#include "tarnix/mod_manifest.h"

namespace {

std::vector<std::uint8_t> manifest_with_enum(std::size_t count) {
    std::string text = R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": [],)"
                       R"( "minimum_tarnix_version": "0.0.0", "config_schema": {"options": [)"
                       R"({"id": "e", "name": "E", "type": "Enum", "options": [)";
    for (std::size_t i = 0; i < count; i++) {
        text += (i == 0 ? "\"Value " : ", \"Value ") + std::to_string(i) + "\"";
    }
    text += "]}]}}";
    return {text.begin(), text.end()};
}

void parse_enum_schema(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> bytes = manifest_with_enum(count);
    for (auto _ : state) {
        tarnix::mods::ModInfo info;
        std::string detail;
        tarnix::config::Config config = tarnix::config::create_mod_config();
        benchmark::DoNotOptimize(tarnix::mods::parse_mod_manifest(info, bytes, detail, &config));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

} // namespace

BENCHMARK(parse_enum_schema)->Arg(256)->Arg(1024)->Arg(static_cast<std::int64_t>(tarnix::mods::max_schema_strings));
