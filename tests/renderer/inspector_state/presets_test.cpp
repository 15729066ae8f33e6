// Presets: JSON forms, draw-call keys and matching, the library's match cache
// and its loading of damaged documents, the colour conversions, and the full
// sync applying material and light presets to a recorded frame.
#include <gtest/gtest.h>

#include "inspector_state/draw_call_library_editor.h"
#include "inspector_state/presets.h"
#include "rig.h"

namespace Prismo::test {
namespace {

// Each kind is written to JSON, dumped to text, parsed and read into a second object, so a value
// has to survive the text form and not just the in-memory tree. A new saved field belongs here
// with a value that differs from its default, otherwise a reader that drops it would still pass.
TEST(PrismoPresets, EachKindSurvivesAJsonRoundTrip) {
    PresetScene scene;
    scene.enabled = true;
    scene.estimateAmbientLight = false;
    // Three components are saved while the array has a fourth, so element 3 is expected back as 0
    // and the JSON array has a length of 3.
    scene.ambientBaseColor[1] = 0.25f;
    scene.tonemapWhite = 2.5f;
    scene.lumaUpdateTime = 0.125f;
    json sj;
    ASSERT_TRUE(scene.writeJson(sj));
    PresetScene sceneBack;
    // Starts the target off with a wrong value, so the later check for 2.5 proves that the read
    // overwrote the field.
    sceneBack.tonemapWhite = 9;
    ASSERT_TRUE(sceneBack.readJson(json::parse(sj.dump())));
    EXPECT_FALSE(sceneBack.estimateAmbientLight);
    EXPECT_FLOAT_EQ(sceneBack.ambientBaseColor[1], 0.25f);
    EXPECT_FLOAT_EQ(sceneBack.ambientBaseColor[3], 0.0f);
    EXPECT_FLOAT_EQ(sceneBack.tonemapWhite, 2.5f);
    EXPECT_FLOAT_EQ(sceneBack.lumaUpdateTime, 0.125f);
    EXPECT_EQ(sj["ambientBaseColor"].size(), 3u);

    PresetMaterial material;
    material.enabled = true;
    material.description.roughnessFactor = 0.5f;
    material.description.diffuseColorMix = {0.1f, 0.2f, 0.3f, 0.4f};
    // The top bit is set, so the mask has to travel as an unsigned number; as a signed 32-bit
    // value it would come back negative.
    material.description.lightGroupMaskBits = 0xF0000001;
    material.description.enabledAttributes = 1u << MaterialAttribute::RoughnessFactor;
    material.lightPresetName = "torches";
    material.lightScale = 3;
    material.interpolationEnabled = false;
    json mj;
    material.writeJson(mj);
    PresetMaterial materialBack;
    ASSERT_TRUE(materialBack.readJson(json::parse(mj.dump())));
    EXPECT_TRUE(materialBack.enabled);
    EXPECT_FLOAT_EQ(materialBack.description.roughnessFactor, 0.5f);
    EXPECT_FLOAT_EQ(materialBack.description.diffuseColorMix.w, 0.4f);
    EXPECT_EQ(materialBack.description.lightGroupMaskBits, 0xF0000001u);
    // Pins RoughnessFactor to bit 4. Saved documents store this mask as a plain number, 16 for
    // roughness alone, so renumbering the attributes would change what existing files mean.
    EXPECT_EQ(materialBack.description.enabledAttributes, 1u << 4);
    EXPECT_EQ(materialBack.lightPresetName, "torches");
    EXPECT_FLOAT_EQ(materialBack.lightScale, 3);
    EXPECT_FALSE(materialBack.interpolationEnabled);
    // The exact number of keys in a written description. Adding or removing a saved attribute has
    // to change this count as well.
    EXPECT_EQ(mj["description"].size(), 19u);

    PresetLights lights;
    lights.enabled = true;
    // "b" is inserted before "a" so that the order of the written array shows the map's sorting
    // and not the order of insertion.
    lights.lights["b"].description.attenuationRadius = 42;
    lights.lights["b"].enabled = true;
    lights.lights["a"].description.groupBits = 6;
    json lj;
    lights.writeJson(lj);
    ASSERT_EQ(lj["lights"].size(), 2u);
    EXPECT_EQ(lj["lights"][0]["name"], "a"); // map order
    PresetLights lightsBack;
    ASSERT_TRUE(lightsBack.readJson(json::parse(lj.dump())));
    ASSERT_EQ(lightsBack.lights.size(), 2u);
    EXPECT_FLOAT_EQ(lightsBack.lights["b"].description.attenuationRadius, 42);
    EXPECT_TRUE(lightsBack.lights["b"].enabled);
    EXPECT_EQ(lightsBack.lights["a"].description.groupBits, 6u);
    EXPECT_FALSE(lightsBack.lights["a"].enabled);

    PresetDrawCall drawCall;
    drawCall.enabled = true;
    // Larger than a signed 64-bit integer can hold, and with more significant bits than a double
    // keeps, so any detour through either type would change the hash and fail the key comparison
    // further down.
    drawCall.key.tmemHashes[0] = 0xFEDCBA9876543210ull;
    drawCall.key.combineL = 0xFC121824;
    drawCall.key.otherModeH = 0x00300000;
    drawCall.mask.attribute = 0xFFFFFFFFFFFFFFFFull;
    drawCall.mask.geometryMode = 7;
    drawCall.materialPresetName = "shiny";
    json dj;
    drawCall.writeJson(dj);
    // The writer does not produce "filter", although the reader accepts it; KeyJsonFormsOldAndNew
    // covers that form.
    EXPECT_FALSE(dj.contains("filter"));
    PresetDrawCall drawCallBack;
    ASSERT_TRUE(drawCallBack.readJson(json::parse(dj.dump())));
    EXPECT_EQ(drawCallBack.key.hash(), drawCall.key.hash());
    EXPECT_EQ(drawCallBack.mask.attribute, drawCall.mask.attribute);
    EXPECT_EQ(drawCallBack.mask.geometryMode, 7u);
    EXPECT_EQ(drawCallBack.materialPresetName, "shiny");
}

// Keys absent from the JSON are given the reader's defaults. A failed read is a different matter:
// it can leave the target partly changed, as the material case shows.
TEST(PrismoPresets, MissingKeysTakeTheirOwnDefaults) {
    PresetScene scene;
    ASSERT_TRUE(scene.readJson(json::object()));
    EXPECT_FALSE(scene.enabled);
    EXPECT_TRUE(scene.estimateAmbientLight);
    EXPECT_FLOAT_EQ(scene.ambientLightIntensity, 0.03f);
    EXPECT_FLOAT_EQ(scene.ambientBaseColor[0], 0.0f);
    EXPECT_FLOAT_EQ(scene.giDiffuseStrength, 0.0f);
    EXPECT_FLOAT_EQ(scene.tonemapWhite, 0.0f);

    PresetMaterial material;
    material.enabled = true;
    material.lightScale = 7;
    // Without a "description" the read fails, but by then "enabled" has already been reset from
    // true to false while lightScale keeps its 7. A caller that gets false should therefore drop
    // the object and not go on using it.
    EXPECT_FALSE(material.readJson(json::object()));
    EXPECT_FALSE(material.enabled);
    EXPECT_FLOAT_EQ(material.lightScale, 7); // untouched
    // An empty description object is enough for success. Now the remaining fields are filled in
    // too: lightScale, still 7 from the failed read, becomes 1.
    ASSERT_TRUE(material.readJson(json::parse(R"({"description": {}})")));
    EXPECT_FLOAT_EQ(material.description.specularColor.y, 1);
    EXPECT_FLOAT_EQ(material.description.specularExponent, 1);
    EXPECT_FLOAT_EQ(material.description.solidAlphaMultiplier, 1);
    EXPECT_EQ(material.description.enabledAttributes, 0u);
    EXPECT_FLOAT_EQ(material.lightScale, 1);
    EXPECT_TRUE(material.interpolationEnabled);

    PresetLights lights;
    // Three entries leave one light. The middle one is skipped before its wrongly typed
    // description and flag can raise an error, and the second "x" wins over the first, which is
    // why the light ends up disabled with a pointRadius of 2.
    ASSERT_TRUE(lights.readJson(json::parse(R"({"lights": [
        {"name": "x", "description": {}, "enabled": true},
        {"name": "", "description": 5, "enabled": 3},
        {"name": "x", "description": {"pointRadius": 2}, "enabled": false}]})")));
    ASSERT_EQ(lights.lights.size(), 1u);
    EXPECT_FLOAT_EQ(lights.lights["x"].description.pointRadius, 2);
    EXPECT_FLOAT_EQ(lights.lights["x"].description.direction.y, -10);
    EXPECT_EQ(lights.lights["x"].description.groupBits, 1u);
    EXPECT_FALSE(lights.lights["x"].enabled);

    PresetLights bad;
    // The JSON library's type_error leaves readJson uncaught, so a direct caller has to handle it.
    // Catching it by hand also lets the test look at the wording; a substring is compared because
    // what() carries a prefix before this text.
    try {
        bad.readJson(json::parse(R"({"lights": [{"name": "y", "description": {}, "enabled": 1}]})"));
        FAIL() << "a numeric enabled flag must not be accepted";
    } catch (const json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be boolean, but is number"), std::string::npos) << e.what();
    }

    // Writing appends to a "lights" array that is already there.
    json existing = json::parse(R"({"lights": [{"name": "old"}]})");
    lights.writeJson(existing);
    ASSERT_EQ(existing["lights"].size(), 2u);
    EXPECT_EQ(existing["lights"][1]["name"], "x");
}

TEST(PrismoPresets, KeyJsonFormsOldAndNew) {
    DrawCallKey k;
    k.readJson(json::parse(R"({"tmemHashes": [1,2,3,4,5,6,7,8,9,10], "combine": 21474836487})"));
    EXPECT_EQ(k.tmemHashes[7], 8u);
    EXPECT_EQ(k.combineL, 7u); // 5 * 2^32 + 7
    EXPECT_EQ(k.combineH, 5u);
    // The same key object is read again: slot 3 held 4 from the previous list and has to become 0,
    // so a short list clears the remaining slots instead of merging with old contents.
    k.readJson(json::parse(R"({"tmemHashes": [1,2,3]})"));
    EXPECT_EQ(k.tmemHashes[2], 3u);
    EXPECT_EQ(k.tmemHashes[3], 0u);
    // The value under "textureHashes" is not interpreted; its presence alone fills the slots with
    // all ones. The "old texture key matches nothing" row of the matching table shows the effect
    // of such a key.
    k.readJson(json::parse(R"({"textureHashes": "anything"})"));
    for (u64 h : k.tmemHashes) EXPECT_EQ(h, ~u64(0));

    PresetDrawCall p;
    // "filter" feeds both halves of the preset: combineL lands in the key and enabledAttributes in
    // the mask. The -1 widens to all 64 bits set, and the other-mode mask, which is not given,
    // becomes all ones.
    ASSERT_TRUE(p.readJson(json::parse(R"({"enabled": true, "filter": {"combineL": 9, "enabledAttributes": -1}})")));
    EXPECT_EQ(p.mask.attribute, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(p.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(p.key.combineL, 9u);
    EXPECT_EQ(p.materialPresetName, "");
}

// Builds a key from positional values: hashes first, then the low and high combine words, the low
// and high other-mode words, and the geometry mode. The index is not bounded, so the list must not
// be longer than tmemHashes.
DrawCallKey key(std::initializer_list<u64> hashes, u32 combineL = 0, u32 combineH = 0, u32 omL = 0, u32 omH = 0,
                u32 geometry = 0) {
    DrawCallKey k;
    u32 i = 0;
    for (u64 h : hashes) k.tmemHashes[i++] = h;
    k.combineL = combineL;
    k.combineH = combineH;
    k.otherModeL = omL;
    k.otherModeH = omH;
    k.geometryMode = geometry;
    return k;
}

// Runs a table of preset and call pairs through matches(). The mask's attribute bits choose which
// parts of the key take part, and its three word masks choose the bits compared within other mode
// and geometry mode.
TEST(PrismoPresets, MatchingUnderEachMaskBit) {
    const u64 A = 0xA, B = 0xB;
    struct Case {
        const char* what;
        DrawCallKey preset;
        DrawCallMask mask;
        DrawCallKey call;
        bool matches;
    };
    // The braces hold the low other-mode mask, the high other-mode mask, the geometry mask and
    // then the attribute bits. The last mask sets all attribute bits apart from the four named
    // ones, to show that those extra bits have no influence.
    const DrawCallMask none{}, textures{0, 0, 0, DrawCallMaskBit::Texture}, combine{0, 0, 0, DrawCallMaskBit::Combine},
        cycleType{0, 0x00300000, 0, DrawCallMaskBit::OtherMode}, lowBit{0x10, 0, 0, DrawCallMaskBit::OtherMode},
        geometry{0, 0, 0x4, DrawCallMaskBit::GeometryMode},
        unused{0, 0, 0,
               ~(DrawCallMaskBit::Texture | DrawCallMaskBit::Combine | DrawCallMaskBit::OtherMode |
                 DrawCallMaskBit::GeometryMode)};
    // Textures compare as a set that ends at the first zero slot, so {A} fails against {A, B} but
    // {A, B} equals {B, A}. For the combiner one equal word is enough: 5,6 matches 5,7 and 8,6 but
    // not 8,7. Other mode and geometry compare masked bits: 0x001FFFFF & 0x00300000 is 0x00100000,
    // the preset's cycle type, so that row matches although the lower bits differ.
    const Case cases[] = {
        {"no bits match anything", key({A}, 1, 2, 3, 4, 5), none, key({B}, 9, 9, 9, 9, 9), true},
        {"unused bits are ignored", key({A}, 1), unused, key({B}, 2), true},
        {"same single hash", key({A}), textures, key({A}), true},
        {"extra hash in the call", key({A}), textures, key({A, B}), false},
        {"order does not matter", key({A, B}), textures, key({B, A}), true},
        {"search stops at the call's first zero", key({A}), textures, key({0, A}), false},
        {"old texture key matches nothing", key({~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}), textures,
         key({A}), false},
        {"combine low word alone", key({}, 5, 6), combine, key({}, 5, 7), true},
        {"combine high word alone", key({}, 5, 6), combine, key({}, 8, 6), true},
        {"combine neither word", key({}, 5, 6), combine, key({}, 8, 7), false},
        {"cycle type equal, other bits differ", key({}, 0, 0, 0, 0x00100000), cycleType,
         key({}, 0, 0, 0xFFFF, 0x001FFFFF), true},
        {"cycle type differs", key({}, 0, 0, 0, 0x00100000), cycleType, key({}, 0, 0, 0, 0x00200000), false},
        {"low word under its mask", key({}, 0, 0, 0x10), lowBit, key({}, 0, 0, 0x00), false},
        {"geometry under its mask", key({}, 0, 0, 0, 0, 0x4), geometry, key({}, 0, 0, 0, 0, 0xFFFFFFFF), true},
        {"geometry bit cleared", key({}, 0, 0, 0, 0, 0x4), geometry, key({}, 0, 0, 0, 0, 0xFFFFFFFB), false},
    };
    for (const Case& c : cases) {
        PresetDrawCall p;
        p.key = c.preset;
        p.mask = c.mask;
        EXPECT_EQ(p.matches(c.call), c.matches) << c.what;
    }
}

// The word masks are all ones, so the attribute argument alone decides what is compared. With
// attribute 0 nothing is compared and the preset matches whatever key it is given.
PresetDrawCall drawCallPreset(const DrawCallKey& k, u64 attribute, const std::string& material, bool enabled = true) {
    PresetDrawCall p;
    p.enabled = enabled;
    p.key = k;
    p.mask.attribute = attribute;
    p.mask.otherModeL = p.mask.otherModeH = p.mask.geometryMode = 0xFFFFFFFF;
    p.materialPresetName = material;
    return p;
}

// Sets the roughness together with its attribute bit, since a value without its bit is not applied
// to a draw call. The tests also use the roughness as a tag to tell which material was found.
PresetMaterial materialPreset(float roughness) {
    PresetMaterial m;
    m.enabled = true;
    m.description.roughnessFactor = roughness;
    m.description.enabledAttributes = 1u << MaterialAttribute::RoughnessFactor;
    return m;
}

// Follows the match cache through its life: filled by a search, reused for a repeated key, and
// dropped when a preset is set or erased.
TEST(PrismoPresets, LookupOrderCacheAndInvalidation) {
    PresetLibrary lib;
    const DrawCallKey k1 = key({}, 1, 1), k2 = key({}, 2, 2);
    // The key is looked up twice with no presets loaded. The count of 1 afterwards shows that an
    // empty result is remembered too and that the repeat adds no second entry.
    EXPECT_TRUE(findDrawCallPreset(lib, k1).empty());
    EXPECT_TRUE(findDrawCallPreset(lib, k1).empty());
    EXPECT_EQ(lib.searchedKeyCount(), 1u);

    lib.setMaterialPreset("rough", materialPreset(0.75f));
    lib.setMaterialPreset("smooth", materialPreset(0.25f));
    // The four presets cover the lookup rules: "b-all" matches any key, "a-combine1" just k1,
    // "c-missing" matches but names a material that does not exist and so yields nothing, and
    // "d-off" is skipped because it is disabled.
    lib.setDrawCallPreset("b-all", drawCallPreset({}, 0, "rough"));
    lib.setDrawCallPreset("a-combine1", drawCallPreset(k1, DrawCallMaskBit::Combine, "smooth"));
    lib.setDrawCallPreset("c-missing", drawCallPreset({}, 0, "no such material"));
    lib.setDrawCallPreset("d-off", drawCallPreset({}, 0, "smooth", false));
    EXPECT_EQ(lib.searchedKeyCount(), 0u); // changes dropped the cache

    // Returns the roughness of each material found, in match order. A lookup gives indices for
    // cachedMaterial, and they are resolved right here, before a later preset change can drop the
    // cache they refer to.
    auto names = [&](const DrawCallKey& k) {
        std::vector<float> out;
        for (u32 i : findDrawCallPreset(lib, k)) out.push_back(lib.cachedMaterial(i).description.roughnessFactor);
        return out;
    };
    EXPECT_EQ(names(k1), (std::vector<float>{0.25f, 0.75f})); // a-combine1 sorts before b-all
    EXPECT_EQ(names(k2), (std::vector<float>{0.75f}));
    EXPECT_EQ(lib.searchedKeyCount(), 2u);
    EXPECT_EQ(names(k1), (std::vector<float>{0.25f, 0.75f})); // from the cache
    EXPECT_EQ(lib.searchedKeyCount(), 2u);

    // Enabling a preset and changing a material both reach keys already searched.
    PresetDrawCall on = lib.drawCallPresets().at("d-off");
    // This edits a copy, which changes nothing in the library until setDrawCallPreset stores it;
    // that call is also what drops the cached matches.
    on.enabled = true;
    lib.setDrawCallPreset("d-off", on);
    EXPECT_EQ(names(k2), (std::vector<float>{0.75f, 0.25f}));
    lib.setMaterialPreset("rough", materialPreset(0.5f));
    EXPECT_EQ(names(k2), (std::vector<float>{0.5f, 0.25f}));
    // With "b-all" gone, k2 is matched by "d-off" alone, which leaves the 0.25 of "smooth".
    EXPECT_TRUE(lib.eraseDrawCallPreset("b-all"));
    EXPECT_EQ(names(k2), (std::vector<float>{0.25f}));
}

// A bad preset costs itself and one message, while its neighbours and the load as a whole succeed.
// The sample breaks presets in all three sections and in several ways: wrong types, a missing
// description, a vector that is too short and a value that is no object.
TEST(PrismoPresets, DamagedDocumentsSkipOnlyTheBadPresets) {
    PresetLibrary lib;
    std::vector<std::string> messages;
    const std::string text = R"({
        "materials": {
            "good": {"enabled": true, "description": {"roughnessFactor": 0.5, "enabledAttributes": 16}},
            "wrongType": {"enabled": "yes", "description": {}},
            "noDescription": {"enabled": true},
            "shortVector": {"description": {"specularColor": [1, 2]}},
            "notAnObject": 12
        },
        "lights": {
            "lamp": {"enabled": true, "lights": [{"name": "l", "description": {}, "enabled": true}]},
            "badLight": {"lights": [{"name": 4, "description": {}, "enabled": true}]}
        },
        "drawCalls": {
            "ok": {"enabled": true, "materialPresetName": "good"},
            "badKey": {"enabled": true, "key": {"combineL": "x"}},
            "badName": {"materialPresetName": 3}
        }
    })";
    ASSERT_TRUE(lib.load(text, messages));
    EXPECT_EQ(lib.materialPresets().size(), 1u);
    EXPECT_TRUE(lib.materialPresets().count("good"));
    EXPECT_EQ(lib.lightPresets().size(), 1u);
    EXPECT_TRUE(lib.lightPresets().count("lamp"));
    EXPECT_EQ(lib.drawCallPresets().size(), 1u);
    EXPECT_TRUE(lib.drawCallPresets().count("ok"));
    // One message per rejected preset: four materials, one light preset and two draw calls.
    EXPECT_EQ(messages.size(), 7u);
    for (const char* name :
         {"wrongType", "noDescription", "shortVector", "notAnObject", "badLight", "badKey", "badName"}) {
        bool found = false;
        // Messages have to contain the preset's name in double quotes, so that a user can find the
        // entry in the document.
        for (const std::string& m : messages) found |= m.find(std::string("\"") + name + "\"") != std::string::npos;
        EXPECT_TRUE(found) << name;
    }
    // The survivors work.
    EXPECT_EQ(findDrawCallPreset(lib, key({})).size(), 1u);

    // Here the document itself is unusable: text that does not parse, a root that is not an
    // object, or a section of the wrong type. Loading has to report this through messages instead
    // of throwing; the return value is not checked.
    for (const char* broken : {"{", "[1, 2]", "", "{\"materials\": 5}"}) {
        PresetLibrary other;
        // Cleared on each pass, otherwise messages left over from an earlier document would
        // satisfy the check that something was reported.
        messages.clear();
        EXPECT_NO_THROW(other.load(broken, messages)) << broken;
        EXPECT_FALSE(messages.empty()) << broken;
        EXPECT_TRUE(other.materialPresets().empty());
    }

    // What a library saves, a library loads.
    PresetLibrary copy;
    messages.clear();
    ASSERT_TRUE(copy.load(lib.save().dump(), messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(copy.drawCallPresets().size(), 1u);
    EXPECT_EQ(copy.lightPresets().at("lamp").lights.size(), 1u);
}

TEST(PrismoPresets, ColourConversions) {
    auto eq4 = [](float4 v, float4 e) {
        EXPECT_FLOAT_EQ(v.x, e.x);
        EXPECT_FLOAT_EQ(v.y, e.y);
        EXPECT_FLOAT_EQ(v.z, e.z);
        EXPECT_FLOAT_EQ(v.w, e.w);
    };
    // A five-bit channel widens to eight bits before the division by 255. In 0x0842 each colour
    // channel is 1, which becomes 8/255 and not 1/31, while the full 31 in 0xF801 still has to
    // reach exactly 1. The lowest bit is alpha.
    eq4(RGBA16ToFloat4(0xF801), {1, 0, 0, 1});
    eq4(RGBA16ToFloat4(0x0842), {8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 0});
    eq4(RGBA32ToFloat4(0xFF8000FF), {1, 128 / 255.0f, 0, 1});
    // Channels go to the nearest byte, with an exact half going down: 0.5 * 255 = 127.5 gives
    // 0x7F, 0.25 * 255 = 63.75 gives 0x40 and 0.75 * 255 = 191.25 gives 0xBF.
    EXPECT_EQ(Float4ToRGBA32({1, 0.5f, 0, 1}), 0xFF7F00FFu);
    // Out-of-range channels are clamped: 2 becomes 0xFF and -1 becomes 0x00, without spilling into
    // the neighbouring bytes.
    EXPECT_EQ(Float4ToRGBA32({2, -1, 0.25f, 1}), 0xFF0040FFu);
    EXPECT_EQ(Float4ToRGBA32({0.75f, 0.25f, 0.25f, 0.5f}), 0xBF40407Fu);
    EXPECT_EQ(decodeDepth16(0xFFFF), 1.0f);
    EXPECT_EQ(decodeDepth16(0), 0.0f);
    // With just bit 2 set the result is 64 steps of an 18-bit range, 262143 being 2^18 - 1. Bit 0
    // does not take part, so 0x0005 decodes to the same depth.
    EXPECT_EQ(decodeDepth16(0x0004), 64.0f / 262143.0f);
    EXPECT_EQ(decodeDepth16(0x0005), decodeDepth16(0x0004));
}

// A recorded frame of three rectangles with different combiners; a material
// preset keyed on one combiner changes that draw call's material only.
TEST(PrismoPresets, FullSyncAppliesMaterialsAndLightsToMatchingDrawCalls) {
    Rig rig;
    RDP& rdp = *rig.state->rdp;
    rdp.setColorImage(0, 2, 320, 0x100000);
    rdp.setOtherMode(0, 0x30); // compares and updates depth: the default material is the plain one
    // The first and third rectangles share a combiner and the second differs, so the preset has to
    // hit two calls and leave the one between them alone.
    const u32 combines[3] = {0xFC000001, 0xFC000002, 0xFC000001};
    // Set before the rectangles are drawn; its channels are the tint that the light colour checks
    // at the end expect.
    rdp.setPrimColor(0, 0, 0x80FF40FF);
    for (u32 c : combines) {
        rdp.setCombine(c, 0x1234);
        rdp.fillRect(0, 0, 8, 8);
    }

    PresetLibrary& lib = rig.inspector().presets;
    PresetMaterial shiny = materialPreset(0.625f);
    shiny.description.specularColor = {0.1f, 0.2f, 0.3f};
    shiny.description.uvDetailScale = 42; // not enabled: stays the default
    // Adds to the roughness bit that materialPreset already set; a plain assignment would switch
    // the roughness off.
    shiny.description.enabledAttributes |= 1u << MaterialAttribute::SpecularColor;
    shiny.interpolationEnabled = false;
    shiny.lightPresetName = "glow";
    shiny.lightScale = 2;
    shiny.lightPrimColorTint = 1;
    lib.setMaterialPreset("shiny", shiny);
    PresetLights glow;
    glow.enabled = false; // bound lights count even when their preset is off
    glow.lights["g"].enabled = true;
    glow.lights["g"].description.position = {1, 2, 3};
    // A light that is itself disabled is left out even though its preset is bound, so "glow" adds
    // one light per matched call and not two.
    glow.lights["off"].enabled = false;
    lib.setLightPreset("glow", glow);
    PresetLights sceneLights;
    // No material refers to this preset. Being enabled is what puts its light into the frame, once
    // and ahead of the bound ones.
    sceneLights.enabled = true;
    sceneLights.lights["sun"].enabled = true;
    sceneLights.lights["sun"].description.attenuationRadius = 77;
    lib.setLightPreset("scene", sceneLights);
    // The calls are recorded with a high combine word of 0x1234 while this key leaves that word at
    // its default. They still match, because an equal low word is enough.
    lib.setDrawCallPreset("first combiner", drawCallPreset(key({}, 0xFC000001), DrawCallMaskBit::Combine, "shiny"));

    // The presets are applied during the full sync, so the library has to be filled before this
    // call for the submitted workload to show them.
    rig.state->fullSync();
    Workload& w = rig.submitted();
    ASSERT_EQ(w.drawData.extraParams.size(), 3u);
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        // There is one material block per draw call, in recording order, so index i also selects
        // the combiner. The second call keeps the defaults: roughness 0, specular 0.5.
        const MaterialBlock& m = w.drawData.extraParams[i];
        const bool matched = combines[i] == 0xFC000001;
        EXPECT_FLOAT_EQ(m.roughnessFactor, matched ? 0.625f : 0.0f) << i;
        EXPECT_FLOAT_EQ(m.specularColor[1], matched ? 0.2f : 0.5f) << i;
        EXPECT_FLOAT_EQ(m.uvDetailScale, 1.0f) << i;
        // The interpolation setting follows the preset without having an attribute bit set for it,
        // unlike the description fields above.
        EXPECT_EQ(calls[i]->interpolationEnabled, !matched) << i;
    }
    // The scene light once, then the bound light once per matched draw call.
    ASSERT_EQ(w.presetLights.size(), 3u);
    EXPECT_FLOAT_EQ(w.presetLights[0].attenuationRadius, 77);
    // Index 0 is the scene light, so index 1 is the "g" light bound to the first rectangle. Its
    // position {1, 2, 3} is multiplied by the lightScale of 2.
    const LightRecord& bound = w.presetLights[1];
    EXPECT_FLOAT_EQ(bound.position[0], 2); // no world transform: the offset times the scale
    EXPECT_FLOAT_EQ(bound.position[2], 6);
    EXPECT_FLOAT_EQ(bound.attenuationRadius, 1000);
    // Full tint by the primitive colour (0x80, 0xFF, 0x40).
    EXPECT_NEAR(bound.diffuseColor[0], 128 / 255.0f, 1e-6);
    EXPECT_NEAR(bound.diffuseColor[1], 1.0f, 1e-6);
    // The default specular of 0.5 multiplied by the blue channel, 0x40 = 64 of 255.
    EXPECT_NEAR(bound.specularColor[2], 0.5f * 64 / 255.0f, 1e-6);
}

} // namespace
} // namespace Prismo::test

namespace Prismo::test {
namespace {

// The inspector's window is built at every full sync and at every paused
// screen update, and only in developer mode.
TEST(PrismoPresets, EditorWindowIsBuiltInDeveloperModeIncludingWhilePaused) {
    for (const bool developer : {false, true}) {
        Rig rig;
        rig.user.developerMode = developer;
        int built = 0;
        // The callback only counts its calls, so the test needs no real window to see when the
        // inspector asks for one.
        rig.inspector().gameEditorWindow = [&](State&) { built++; };
        rig.state->fullSync();
        EXPECT_EQ(built, developer ? 1 : 0);
        const u64 presentsBefore = rig.state->presentId;
        // Pausing comes after the full sync, so the first count belongs to the sync and the second
        // to the screen update alone.
        rig.inspector().debugger.paused = true;
        // Nothing consumes the queues here: mark the last workload and present done.
        rig.queue.setProcessedWorkloadId(rig.state->workloadId);
        rig.presents.setPresentedId(rig.state->presentId);
        rig.state->updateScreen(screen320x240(), false);
        EXPECT_EQ(built, developer ? 2 : 0);
        // Paused: the last present is repeated under a new id.
        EXPECT_EQ(rig.state->presentId, presentsBefore + 1);
        // Checked in both passes: the paused flag reaches the workload with or without developer
        // mode, which governs just the building of the window.
        EXPECT_TRUE(rig.submitted().paused);
    }
}

} // namespace
} // namespace Prismo::test

namespace Prismo::test {
namespace {

// editDrawCall turns a selected call into a preset whose mask compares all parts of the key, and
// raises two request flags. The table then changes one part at a time and expects each variation
// to be rejected.
TEST(PrismoPresets, EditingADrawCallMakesAPresetForExactlyThatCall) {
    DrawCallLibraryEditor editor;
    EXPECT_TRUE(editor.preset.enabled);
    EXPECT_EQ(editor.windowName, "Draw call library");
    const DrawCallKey selected = key({0xA, 0xB}, 0xFC111111, 0x22222222, 0x0C184000, 0x00300000, 0x00220005);
    editor.editDrawCall(selected);
    EXPECT_TRUE(editor.editRequested);
    EXPECT_TRUE(editor.windowFocusRequested);
    EXPECT_TRUE(editor.preset.matches(selected));
    struct Case {
        const char* what;
        DrawCallKey other;
    };
    // The combine row has to change both words, since a call that shares either one would still
    // match. The other-mode and geometry rows differ by a single bit, for example 0x00300000
    // against 0x00200000, which shows that the generated masks cover that bit.
    const Case cases[] = {
        {"another texture", key({0xA, 0xC}, 0xFC111111, 0x22222222, 0x0C184000, 0x00300000, 0x00220005)},
        {"one texture fewer", key({0xA}, 0xFC111111, 0x22222222, 0x0C184000, 0x00300000, 0x00220005)},
        {"both combine words", key({0xA, 0xB}, 0xFC111112, 0x22222223, 0x0C184000, 0x00300000, 0x00220005)},
        {"one low other-mode bit", key({0xA, 0xB}, 0xFC111111, 0x22222222, 0x0C184001, 0x00300000, 0x00220005)},
        {"one high other-mode bit", key({0xA, 0xB}, 0xFC111111, 0x22222222, 0x0C184000, 0x00200000, 0x00220005)},
        {"one geometry bit", key({0xA, 0xB}, 0xFC111111, 0x22222222, 0x0C184000, 0x00300000, 0x00220004)},
    };
    for (const Case& c : cases) EXPECT_FALSE(editor.preset.matches(c.other)) << c.what;
}

} // namespace
} // namespace Prismo::test
