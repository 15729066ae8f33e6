/*
 * Converts presets to and from JSON and works out which material presets apply to a draw call.
 * PresetLibrary::load parses a text and loadSection reads each named entry into a fresh preset
 * through its readJson, so an entry that fails never reaches the maps; save goes the opposite way
 * through writeJson. For matching, DrawCallKey::fromDrawCall condenses a draw call into a key, and
 * PresetLibrary::find tests it against the draw-call presets, copies the matching materials into a
 * cache and returns indices into that cache. Changes to draw-call or material presets must drop
 * the cache, because it holds copies and old results.
 */
#include "inspector_state/presets.h"

#include <algorithm>
#include <cmath>

#include <xxhash.h>

namespace Prismo {
namespace {

// A key that is present must have the right kind (get throws otherwise); a
// missing key gives `fallback`.
template <typename T>
T valueOr(const json& j, const char* key, T fallback) {
    // A value that is not an object counts as having no keys, so the caller gets its fallback
    // instead of an error. Code that insists on an object has to check the kind itself.
    if (!j.is_object()) return fallback;
    const auto it = j.find(key);
    if (it == j.end()) return fallback;
    return it->template get<T>();
}

float3 float3Or(const json& j, const char* key, float3 fallback) {
    if (!j.is_object()) return fallback;
    const auto it = j.find(key);
    // Only a missing key gives the fallback; a key that holds null or a short array goes on to
    // float3FromJson, which throws.
    return it == j.end() ? fallback : float3FromJson(*it);
}

float4 float4Or(const json& j, const char* key, float4 fallback) {
    if (!j.is_object()) return fallback;
    const auto it = j.find(key);
    return it == j.end() ? fallback : float4FromJson(*it);
}

// A missing key gives (0, 0, 0) rather than leaving `out` as it was. The fourth component is
// written too, so it ends up 0 whatever it held before.
void readColor(const json& j, const char* key, float out[4]) {
    const float3 v = float3Or(j, key, {});
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = 0;
}

// Drops the fourth component, which readColor sets to 0 again on the way back.
json colorToJson(const float c[4]) { return float3ToJson({c[0], c[1], c[2]}); }

// Lets a writer be handed a fresh null value. Any other kind is left alone, and if it is not an
// object, the string subscripts that follow throw a type error.
json& asObject(json& j) {
    if (j.is_null()) j = json::object();
    return j;
}

} // namespace

// Each float is widened to the library's double, which is exact for finite values, so narrowing it
// again on reading gives back the same float.
json float3ToJson(const float3& v) { return json::array({double(v.x), double(v.y), double(v.z)}); }

// Elements past the third are ignored: [1, 2, 3, 4] reads as (1, 2, 3).
float3 float3FromJson(const json& j) { return {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>()}; }

json float4ToJson(const float4& v) { return json::array({double(v.x), double(v.y), double(v.z), double(v.w)}); }

float4 float4FromJson(const json& j) {
    return {j.at(0).get<float>(), j.at(1).get<float>(), j.at(2).get<float>(), j.at(3).get<float>()};
}

// A document without the key gives a disabled preset, even for PresetScene, whose constructor sets
// enabled to true.
bool PresetBase::readJson(const json& j) {
    enabled = valueOr<bool>(j, "enabled", false);
    return true;
}

// The derived writers call this first, so a null `j` is already an object when they add their own
// keys.
bool PresetBase::writeJson(json& j) const {
    asObject(j)["enabled"] = enabled;
    return true;
}

// Assigns every field, so nothing from an earlier read survives. The fallbacks here are separate
// from the member initialisers: a document without giDiffuseStrength gives 0, while a newly
// constructed scene has 1.5.
bool PresetScene::readJson(const json& j) {
    PresetBase::readJson(j);
    estimateAmbientLight = valueOr<bool>(j, "estimateAmbientLight", true);
    ambientLightIntensity = valueOr<float>(j, "ambientLightIntensity", 0.03f);
    readColor(j, "ambientBaseColor", ambientBaseColor);
    readColor(j, "ambientNoGIColor", ambientNoGIColor);
    readColor(j, "eyeLightDiffuseColor", eyeLightDiffuseColor);
    readColor(j, "eyeLightSpecularColor", eyeLightSpecularColor);
    giDiffuseStrength = valueOr<float>(j, "giDiffuseStrength", 0);
    giBackgroundStrength = valueOr<float>(j, "giBackgroundStrength", 0);
    tonemapExposure = valueOr<float>(j, "tonemapExposure", 0);
    tonemapWhite = valueOr<float>(j, "tonemapWhite", 0);
    tonemapBlack = valueOr<float>(j, "tonemapBlack", 0);
    minLuminance = valueOr<float>(j, "minLuminance", 0);
    luminanceRange = valueOr<float>(j, "luminanceRange", 0);
    lumaUpdateTime = valueOr<float>(j, "lumaUpdateTime", 0);
    return true;
}

bool PresetScene::writeJson(json& j) const {
    PresetBase::writeJson(j);
    j["estimateAmbientLight"] = estimateAmbientLight;
    j["ambientLightIntensity"] = double(ambientLightIntensity);
    j["ambientBaseColor"] = colorToJson(ambientBaseColor);
    j["ambientNoGIColor"] = colorToJson(ambientNoGIColor);
    j["eyeLightDiffuseColor"] = colorToJson(eyeLightDiffuseColor);
    j["eyeLightSpecularColor"] = colorToJson(eyeLightSpecularColor);
    j["giDiffuseStrength"] = double(giDiffuseStrength);
    j["giBackgroundStrength"] = double(giBackgroundStrength);
    j["tonemapExposure"] = double(tonemapExposure);
    j["tonemapWhite"] = double(tonemapWhite);
    j["tonemapBlack"] = double(tonemapBlack);
    j["minLuminance"] = double(minLuminance);
    j["luminanceRange"] = double(luminanceRange);
    j["lumaUpdateTime"] = double(lumaUpdateTime);
    return true;
}

// Assigns every field, so reading over a used description leaves no old value behind. A missing
// key does not clear its bit in enabledAttributes: if the bit is set, applyTo writes the fallback
// into the block.
void MaterialDescription::readJson(const json& j) {
    rspLightDiffuseMix = valueOr<float>(j, "rspLightDiffuseMix", 0);
    ignoreNormalFactor = valueOr<float>(j, "ignoreNormalFactor", 0);
    uvDetailScale = valueOr<float>(j, "uvDetailScale", 0);
    reflectionFactor = valueOr<float>(j, "reflectionFactor", 0);
    reflectionFresnelFactor = valueOr<float>(j, "reflectionFresnelFactor", 0);
    roughnessFactor = valueOr<float>(j, "roughnessFactor", 0);
    refractionFactor = valueOr<float>(j, "refractionFactor", 0);
    shadowCatcherFactor = valueOr<float>(j, "shadowCatcherFactor", 0);
    specularColor = float3Or(j, "specularColor", {1, 1, 1});
    specularExponent = valueOr<float>(j, "specularExponent", 1);
    solidAlphaMultiplier = valueOr<float>(j, "solidAlphaMultiplier", 1);
    shadowAlphaMultiplier = valueOr<float>(j, "shadowAlphaMultiplier", 1);
    depthOrderBias = valueOr<float>(j, "depthOrderBias", 0);
    depthDecalBias = valueOr<float>(j, "depthDecalBias", 0);
    shadowRayBias = valueOr<float>(j, "shadowRayBias", 0);
    selfLight = float3Or(j, "selfLight", {0, 0, 0});
    lightGroupMaskBits = valueOr<u32>(j, "lightGroupMaskBits", 0);
    diffuseColorMix = float4Or(j, "diffuseColorMix", {0, 0, 0, 0});
    enabledAttributes = valueOr<u32>(j, "enabledAttributes", 0);
}

void MaterialDescription::writeJson(json& j) const {
    asObject(j);
    j["rspLightDiffuseMix"] = double(rspLightDiffuseMix);
    j["ignoreNormalFactor"] = double(ignoreNormalFactor);
    j["uvDetailScale"] = double(uvDetailScale);
    j["reflectionFactor"] = double(reflectionFactor);
    j["reflectionFresnelFactor"] = double(reflectionFresnelFactor);
    j["roughnessFactor"] = double(roughnessFactor);
    j["refractionFactor"] = double(refractionFactor);
    j["shadowCatcherFactor"] = double(shadowCatcherFactor);
    j["specularColor"] = float3ToJson(specularColor);
    j["specularExponent"] = double(specularExponent);
    j["solidAlphaMultiplier"] = double(solidAlphaMultiplier);
    j["shadowAlphaMultiplier"] = double(shadowAlphaMultiplier);
    j["depthOrderBias"] = double(depthOrderBias);
    j["depthDecalBias"] = double(depthDecalBias);
    j["shadowRayBias"] = double(shadowRayBias);
    j["selfLight"] = float3ToJson(selfLight);
    j["lightGroupMaskBits"] = lightGroupMaskBits;
    j["diffuseColorMix"] = float4ToJson(diffuseColorMix);
    j["enabledAttributes"] = enabledAttributes;
}

void MaterialDescription::applyTo(MaterialBlock& b) const {
    using namespace MaterialAttribute;
    // The enumerators are bit positions, not masks, hence the shift. With enabledAttributes =
    // 0x90, bits 4 and 7 are set, so roughnessFactor and specularColor are replaced and all other
    // fields keep the block's values. When several descriptions are applied to one block, the last
    // one with a given bit set decides that field.
    const auto on = [&](u32 bit) { return (enabledAttributes >> bit) & 1; };
    if (on(IgnoreNormalFactor)) b.ignoreNormalFactor = ignoreNormalFactor;
    if (on(UVDetailScale)) b.uvDetailScale = uvDetailScale;
    if (on(ReflectionFactor)) b.reflectionFactor = reflectionFactor;
    if (on(ReflectionFresnelFactor)) b.reflectionFresnelFactor = reflectionFresnelFactor;
    if (on(RoughnessFactor)) b.roughnessFactor = roughnessFactor;
    if (on(RefractionFactor)) b.refractionFactor = refractionFactor;
    if (on(ShadowCatcherFactor)) b.shadowCatcherFactor = shadowCatcherFactor;
    if (on(SpecularColor)) {
        b.specularColor[0] = specularColor.x;
        b.specularColor[1] = specularColor.y;
        b.specularColor[2] = specularColor.z;
    }
    if (on(SpecularExponent)) b.specularExponent = specularExponent;
    if (on(SolidAlphaMultiplier)) b.solidAlphaMultiplier = solidAlphaMultiplier;
    if (on(ShadowAlphaMultiplier)) b.shadowAlphaMultiplier = shadowAlphaMultiplier;
    if (on(DepthOrderBias)) b.depthOrderBias = depthOrderBias;
    if (on(DepthDecalBias)) b.depthDecalBias = depthDecalBias;
    if (on(ShadowRayBias)) b.shadowRayBias = shadowRayBias;
    if (on(SelfLight)) {
        b.selfLight[0] = selfLight.x;
        b.selfLight[1] = selfLight.y;
        b.selfLight[2] = selfLight.z;
    }
    if (on(LightGroupMaskBits)) b.lightGroupMaskBits = lightGroupMaskBits;
    if (on(DiffuseColorMix)) {
        b.diffuseColorMix[0] = diffuseColorMix.x;
        b.diffuseColorMix[1] = diffuseColorMix.y;
        b.diffuseColorMix[2] = diffuseColorMix.z;
        b.diffuseColorMix[3] = diffuseColorMix.w;
    }
    if (on(RSPLightDiffuseMix)) b.rspLightDiffuseMix = rspLightDiffuseMix;
}

bool PresetMaterial::readJson(const json& j) {
    PresetBase::readJson(j);
    // The description is the one member that must be present; enabled has already been assigned
    // when this returns false. The test also guards the subscript below, since operator[] on a
    // const json requires the key to exist.
    if (!j.is_object() || !j.contains("description")) return false;
    // Reading into a temporary keeps the current description intact if a member of the wrong kind
    // throws halfway.
    MaterialDescription fresh;
    fresh.readJson(j["description"]);
    description = fresh;
    lightPresetName = valueOr<std::string>(j, "lightPresetName", "");
    lightPrimColorTint = valueOr<float>(j, "lightPrimColorTint", 0);
    lightPrimAlphaAttenuation = valueOr<float>(j, "lightPrimAlphaAttenuation", 0);
    lightEnvColorTint = valueOr<float>(j, "lightEnvColorTint", 0);
    lightEnvAlphaAttenuation = valueOr<float>(j, "lightEnvAlphaAttenuation", 0);
    lightScale = valueOr<float>(j, "lightScale", 1);
    interpolationEnabled = valueOr<bool>(j, "interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(json& j) const {
    PresetBase::writeJson(j);
    json d = json::object();
    description.writeJson(d);
    // Replaces the whole member, so keys that an earlier description left in `j` do not survive.
    j["description"] = std::move(d);
    j["lightPresetName"] = lightPresetName;
    j["lightPrimColorTint"] = double(lightPrimColorTint);
    j["lightPrimAlphaAttenuation"] = double(lightPrimAlphaAttenuation);
    j["lightEnvColorTint"] = double(lightEnvColorTint);
    j["lightEnvAlphaAttenuation"] = double(lightEnvAlphaAttenuation);
    j["lightScale"] = double(lightScale);
    j["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// The fallbacks equal the member initialisers, so an empty object gives the same light as a
// default-constructed description. The fallback direction has length 10, and neither this method
// nor toLightRecord normalises it.
void LightDescription::readJson(const json& j) {
    position = float3Or(j, "position", {0, 0, 0});
    direction = float3Or(j, "direction", {0, -10, 0});
    diffuseColor = float3Or(j, "diffuseColor", {1, 1, 1});
    attenuationRadius = valueOr<float>(j, "attenuationRadius", 500);
    pointRadius = valueOr<float>(j, "pointRadius", 5);
    spotFalloffCosine = valueOr<float>(j, "spotFalloffCosine", 1);
    spotMaxCosine = valueOr<float>(j, "spotMaxCosine", 1);
    specularColor = float3Or(j, "specularColor", {0.5f, 0.5f, 0.5f});
    shadowOffset = valueOr<float>(j, "shadowOffset", 5);
    attenuationExponent = valueOr<float>(j, "attenuationExponent", 1);
    flickerIntensity = valueOr<float>(j, "flickerIntensity", 0);
    groupBits = valueOr<u32>(j, "groupBits", 1);
}

void LightDescription::writeJson(json& j) const {
    asObject(j);
    j["position"] = float3ToJson(position);
    j["direction"] = float3ToJson(direction);
    j["diffuseColor"] = float3ToJson(diffuseColor);
    j["attenuationRadius"] = double(attenuationRadius);
    j["pointRadius"] = double(pointRadius);
    j["spotFalloffCosine"] = double(spotFalloffCosine);
    j["spotMaxCosine"] = double(spotMaxCosine);
    j["specularColor"] = float3ToJson(specularColor);
    j["shadowOffset"] = double(shadowOffset);
    j["attenuationExponent"] = double(attenuationExponent);
    j["flickerIntensity"] = double(flickerIntensity);
    j["groupBits"] = groupBits;
}

// Copies the values unchanged into the record's plain arrays and scalars. The enabled flag belongs
// to PresetLights::Entry, not to the description, so the record says nothing about whether the
// light is switched on.
LightRecord LightDescription::toLightRecord() const {
    LightRecord r;
    const auto copy3 = [](const float3& v, float out[3]) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    };
    copy3(position, r.position);
    copy3(direction, r.direction);
    copy3(diffuseColor, r.diffuseColor);
    r.attenuationRadius = attenuationRadius;
    r.pointRadius = pointRadius;
    r.spotFalloffCosine = spotFalloffCosine;
    r.spotMaxCosine = spotMaxCosine;
    copy3(specularColor, r.specularColor);
    r.shadowOffset = shadowOffset;
    r.attenuationExponent = attenuationExponent;
    r.flickerIntensity = flickerIntensity;
    r.groupBits = groupBits;
    return r;
}

// Adds to `lights` without clearing it first, so reading into a used preset merges by name;
// loadSection passes a fresh one. If two elements share a name, the later one replaces the
// earlier.
bool PresetLights::readJson(const json& j) {
    PresetBase::readJson(j);
    if (!j.is_object() || !j.contains("lights")) return false;
    const json& list = j["lights"];
    // A "lights" member of another kind, such as null, counts as an empty list and not as a
    // failure. An object is accepted as well: the loop visits its values and ignores its keys.
    if (!list.is_array() && !list.is_object()) return true;
    for (const json& element : list) {
        const std::string name = element.at("name").get<std::string>();
        // An unnamed light is dropped without an error, before its other members are looked at. A
        // missing name, by contrast, throws from at().
        if (name.empty()) continue;
        const json& d = element.at("description");
        // Without this check, a description of the wrong kind would go unnoticed, because valueOr
        // and float3Or answer a non-object with their fallbacks and the light would take all
        // defaults.
        if (!d.is_object())
            throw json::type_error::create(302, std::string("type must be object, but is ") + d.type_name(), &d);
        LightDescription description;
        description.readJson(d);
        const auto it = element.find("enabled");
        // Unlike the description's members, enabled has no default: a missing or non-boolean value
        // throws, and loadSection then skips the whole light preset.
        if (it == element.end() || !it->is_boolean()) {
            const char* type = it == element.end() ? "null" : it->type_name();
            throw json::type_error::create(302, std::string("type must be boolean, but is ") + type, &element);
        }
        // The map is touched only after every check has passed, so an element that throws leaves
        // no half-filled entry. Entries from earlier elements do remain.
        Entry& entry = lights[name];
        entry.description = description;
        entry.enabled = it->get<bool>();
    }
    return true;
}

bool PresetLights::writeJson(json& j) const {
    PresetBase::writeJson(j);
    json& list = j["lights"];
    // An array that is already there is kept and appended to. saveSection hands in a new object,
    // so there the list starts empty.
    if (!list.is_array()) list = json::array();
    for (const auto& [name, entry] : lights) {
        json d = json::object();
        entry.description.writeJson(d);
        list.push_back({{"name", name}, {"description", std::move(d)}, {"enabled", entry.enabled}});
    }
    return true;
}

// Slot i of tmemHashes belongs to the draw call's tile i; the hashes are not packed together.
// Slots that get no hash stay 0, which hashesFoundIn reads as no texture.
DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& dc, const DrawData& d) {
    DrawCallKey key;
    key.combineL = dc.combine[0];
    key.combineH = dc.combine[1];
    key.otherModeL = dc.otherMode[0];
    key.otherModeH = dc.otherMode[1];
    key.geometryMode = dc.geometryMode;
    // Clamped because tmemHashes has eight slots; tiles beyond the eighth take no part in
    // matching.
    const u32 count = std::min<u32>(dc.tileCount, 8);
    for (u32 i = 0; i < count; i++) {
        // The sum is made in 64 bits so that a large tileIndex cannot wrap: 0xFFFFFFFF + 1 in 32
        // bits would be 0 and would pass the bounds check below with the wrong tile.
        const u64 index = u64(dc.tileIndex) + i;
        if (index >= d.callTiles.size()) break;
        const DrawCallTile& t = d.callTiles[index];
        // A tile that comes from a framebuffer is left out even when it has a hash.
        if (t.hash != 0 && !t.fromFramebuffer) key.tmemHashes[i] = t.hash;
    }
    return key;
}

bool DrawCallKey::hashesFoundIn(const DrawCallKey& other) const {
    for (const u64 h : tmemHashes) {
        if (h == 0) continue;
        bool found = false;
        for (const u64 o : other.tmemHashes) {
            if (o == 0) break;
            if (o == h) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Hashes the raw bytes of the object, so equal keys give equal hashes only while the struct has no
// padding and its `zero` field stays 0. A new field must keep both true.
u64 DrawCallKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// Accepts two forms of the textures and of the combiner. Starting from a default key clears
// whatever the document does not mention, including unused hash slots.
void DrawCallKey::readJson(const json& j) {
    *this = DrawCallKey();
    if (j.is_object() && j.contains("textureHashes")) {
        // The member's values are not read. All eight slots become all ones, so a Texture
        // comparison can succeed only against a key whose own hashes are all ones.
        std::fill(std::begin(tmemHashes), std::end(tmemHashes), ~u64(0));
    } else {
        const std::vector<u64> hashes = valueOr<std::vector<u64>>(j, "tmemHashes", {});
        // Hashes past the eighth are ignored, and a shorter list leaves the remaining slots 0.
        for (size_t i = 0; i < 8 && i < hashes.size(); i++) tmemHashes[i] = hashes[i];
    }
    if (j.is_object() && j.contains("combine")) {
        // One 64-bit number holds both halves, the low one first: 0x0000000200000001 gives
        // combineL = 1 and combineH = 2.
        const u64 combine = j["combine"].get<u64>();
        combineL = static_cast<u32>(combine);
        combineH = static_cast<u32>(combine >> 32);
    } else {
        combineL = valueOr<u32>(j, "combineL", 0);
        combineH = valueOr<u32>(j, "combineH", 0);
    }
    otherModeL = valueOr<u32>(j, "otherModeL", 0);
    otherModeH = valueOr<u32>(j, "otherModeH", 0);
    geometryMode = valueOr<u32>(j, "geometryMode", 0);
}

void DrawCallKey::writeJson(json& j) const {
    asObject(j);
    j["tmemHashes"] = std::vector<u64>(std::begin(tmemHashes), std::end(tmemHashes));
    j["combineL"] = combineL;
    j["combineH"] = combineH;
    j["otherModeL"] = otherModeL;
    j["otherModeH"] = otherModeH;
    j["geometryMode"] = geometryMode;
}

void DrawCallMask::readJson(const json& j) {
    otherModeL = valueOr<u32>(j, "otherModeL", 0);
    otherModeH = valueOr<u32>(j, "otherModeH", 0);
    geometryMode = valueOr<u32>(j, "geometryMode", 0);
    attribute = valueOr<u64>(j, "attribute", 0);
}

void DrawCallMask::writeJson(json& j) const {
    asObject(j);
    j["otherModeL"] = otherModeL;
    j["otherModeH"] = otherModeH;
    j["geometryMode"] = geometryMode;
    j["attribute"] = attribute;
}

// A "filter" member takes precedence: when it is present, "key" and "mask" are not read.
bool PresetDrawCall::readJson(const json& j) {
    PresetBase::readJson(j);
    if (j.is_object() && j.contains("filter")) {
        const json& filter = j["filter"];
        key.readJson(filter);
        // A filter has no masks of its own, so every bit of the three mode words is compared.
        mask.otherModeL = mask.otherModeH = mask.geometryMode = 0xFFFFFFFF;
        // The number is read as signed and sign-extended, so -1 sets all 64 attribute bits and not
        // just the low 32.
        mask.attribute = static_cast<u64>(static_cast<s64>(valueOr<s32>(filter, "enabledAttributes", 0)));
    } else {
        // Both are reset first because either member may be absent. With no mask, attribute is 0
        // and the preset matches every key.
        key = DrawCallKey();
        mask = DrawCallMask();
        if (j.is_object() && j.contains("key")) key.readJson(j["key"]);
        if (j.is_object() && j.contains("mask")) mask.readJson(j["mask"]);
    }
    // The name is not checked against the library here; find skips a preset whose material does
    // not exist.
    materialPresetName = valueOr<std::string>(j, "materialPresetName", "");
    return true;
}

bool PresetDrawCall::writeJson(json& j) const {
    PresetBase::writeJson(j);
    json k = json::object(), m = json::object();
    key.writeJson(k);
    mask.writeJson(m);
    j["key"] = std::move(k);
    j["mask"] = std::move(m);
    j["materialPresetName"] = materialPresetName;
    return true;
}

// Compares only the groups whose bit is set in mask.attribute, and each of them has to agree.
bool PresetDrawCall::matches(const DrawCallKey& k) const {
    if (mask.attribute & DrawCallMaskBit::Texture) {
        // Testing both directions rejects extra textures on either side, while order does not
        // matter: a preset with {A, B} matches {B, A} but not {A, B, C}, because C is not found in
        // the preset.
        if (!key.hashesFoundIn(k) || !k.hashesFoundIn(key)) return false;
    }
    if (mask.attribute & DrawCallMaskBit::Combine) {
        if (key.combineL != k.combineL && key.combineH != k.combineH) return false;
    }
    if (mask.attribute & DrawCallMaskBit::OtherMode) {
        // XOR leaves the bits that differ and the mask keeps those that count. With 0x5 against
        // 0x7 the difference is 0x2, so mask 0xD still matches and mask 0x2 does not.
        if (((k.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0) return false;
        if (((k.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0) return false;
    }
    if (mask.attribute & DrawCallMaskBit::GeometryMode) {
        if (((k.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) return false;
    }
    return true;
}

// The three containers must be cleared together, since `matches` and materialIndexByName both hold
// indices into matchedMaterials. Spans from find and references from cachedMaterial are invalid
// afterwards.
void PresetLibrary::invalidate() {
    matchedMaterials.clear();
    materialIndexByName.clear();
    matches.clear();
}

void PresetLibrary::setDrawCallPreset(const std::string& name, const PresetDrawCall& preset) {
    drawCalls[name] = preset;
    invalidate();
}

void PresetLibrary::setMaterialPreset(const std::string& name, const PresetMaterial& preset) {
    materials[name] = preset;
    invalidate();
}

// The match cache holds nothing taken from `lights`, so changing or erasing a light preset need
// not drop it.
void PresetLibrary::setLightPreset(const std::string& name, const PresetLights& preset) { lights[name] = preset; }

bool PresetLibrary::eraseDrawCallPreset(const std::string& name) {
    const bool erased = drawCalls.erase(name) != 0;
    // When no preset had that name, the cache and the spans already handed out stay valid.
    if (erased) invalidate();
    return erased;
}

bool PresetLibrary::eraseMaterialPreset(const std::string& name) {
    const bool erased = materials.erase(name) != 0;
    if (erased) invalidate();
    return erased;
}

bool PresetLibrary::eraseLightPreset(const std::string& name) { return lights.erase(name) != 0; }

void PresetLibrary::clear() {
    drawCalls.clear();
    materials.clear();
    lights.clear();
    invalidate();
}

namespace {

// Reads one section of a preset document; each bad preset becomes a message.
template <typename Preset>
void loadSection(const json& document, const char* section, const char* kind, std::map<std::string, Preset>& into,
                 std::vector<std::string>& messages) {
    const auto it = document.find(section);
    if (it == document.end()) return;
    if (!it->is_object()) {
        messages.push_back(std::string("Presets: \"") + section + "\" is not an object; its presets were skipped.");
        return;
    }
    // Entries merge into the map: a name already present is replaced when the new preset reads
    // well and keeps its old preset when it does not. Names absent from the document are
    // untouched.
    for (const auto& [name, value] : it->items()) {
        Preset preset;
        std::string problem;
        try {
            if (!value.is_object())
                problem = std::string("it is not an object but ") + value.type_name();
            else if (!preset.readJson(value))
                problem = "a member it needs is missing";
        } catch (const json::exception& e) {
            problem = e.what();
        }
        // An empty `problem` is the sign of success, and only then is the preset moved into the
        // map. A preset that threw halfway is discarded here together with the fields it had
        // already read.
        if (problem.empty())
            into[name] = std::move(preset);
        else
            messages.push_back(std::string("Presets: skipped ") + kind + " preset \"" + name + "\": " + problem);
    }
}

template <typename Preset>
json saveSection(const std::map<std::string, Preset>& presets) {
    json section = json::object();
    for (const auto& [name, preset] : presets) {
        json j = json::object();
        preset.writeJson(j);
        section[name] = std::move(j);
    }
    return section;
}

} // namespace

bool PresetLibrary::load(const std::string& text, std::vector<std::string>& messages) {
    // The last argument turns parse exceptions off; bad text gives a discarded value instead,
    // which is tested next.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        messages.push_back(document.is_discarded() ? "Presets: the file is not valid JSON."
                                                   : "Presets: the file does not hold a JSON object.");
        return false;
    }
    loadSection(document, "drawCalls", "draw call", drawCalls, messages);
    loadSection(document, "materials", "material", materials, messages);
    loadSection(document, "lights", "light", lights, messages);
    // Needed even if every entry was skipped in some section, because the sections write to the
    // maps directly and not through the setters.
    invalidate();
    return true;
}

json PresetLibrary::save() const {
    // The braces build a JSON object, not an array, because each element is a pair that starts
    // with a string.
    return {
        {"drawCalls", saveSection(drawCalls)}, {"materials", saveSection(materials)}, {"lights", saveSection(lights)}};
}

// The cache is looked up by the 64-bit hash alone; the key itself is not stored. The returned span
// stays valid across further searches, since unordered_map does not move its elements, but a later
// search may grow matchedMaterials and so invalidate references from cachedMaterial.
std::span<const u32> PresetLibrary::find(const DrawCallKey& key) {
    const u64 h = key.hash();
    // The empty list is inserted before the search, so a key that matches nothing is remembered
    // too and is not searched again.
    const auto [it, inserted] = matches.try_emplace(h);
    if (!inserted) return it->second;
    std::vector<u32>& found = it->second;
    for (const auto& [name, preset] : drawCalls) {
        if (!preset.enabled || !preset.matches(key)) continue;
        const auto material = materials.find(preset.materialPresetName);
        // This miss is cached like any other result; adding the material later goes through
        // setMaterialPreset or load, which drop the cache.
        if (material == materials.end()) continue;
        // Each material is copied once per cache lifetime, but an index may repeat in the result.
        // From an empty cache, matching presets a, b and c that name gold, red and gold give {0,
        // 1, 0} with two stored copies.
        const auto [index, added] =
            materialIndexByName.try_emplace(preset.materialPresetName, static_cast<u32>(matchedMaterials.size()));
        if (added) matchedMaterials.push_back(material->second);
        found.push_back(index->second);
    }
    return found;
}

std::span<const u32> findDrawCallPreset(PresetLibrary& library, const DrawCallKey& key) { return library.find(key); }

float4 RGBA16ToFloat4(u16 value) {
    // Repeats the top three bits at the bottom so that the five-bit range fills eight bits: 31
    // becomes 255 and gives exactly 1.0, and 16 becomes 132.
    const auto widen = [](u32 c) { return float((c << 3) | (c >> 2)) / 255.0f; };
    return {widen((value >> 11) & 31), widen((value >> 6) & 31), widen((value >> 1) & 31), (value & 1) ? 1.0f : 0.0f};
}

// The highest byte becomes x and the lowest w, the same order in which Float4ToRGBA32 packs them.
float4 RGBA32ToFloat4(u32 value) {
    return {float((value >> 24) & 255) / 255.0f, float((value >> 16) & 255) / 255.0f,
            float((value >> 8) & 255) / 255.0f, float(value & 255) / 255.0f};
}

u32 Float4ToRGBA32(const float4& c) {
    const auto byte = [](float v) -> u32 {
        float s = v * 255.0f;
        // The negated comparison is what catches NaN, for which s < 0 would be false. It has to
        // come before the cast, since converting NaN to an integer is undefined.
        if (!(s >= 0.0f)) s = 0.0f; // NaN counts as 0
        if (s > 255.0f) s = 255.0f;
        const float i = std::floor(s);
        const float f = s - i;
        // Rounds to the nearest integer, with an exact half going down because the factor is just
        // under 2: an input of 0.5 gives 127.5, f = 0.5, a product just below 1, and the result
        // 127. At 255 the fraction is 0, so the byte cannot overflow into its neighbour.
        return static_cast<u32>(i) + (static_cast<s32>(f * 1.9999999f) == 1 ? 1u : 0u);
    };
    return byte(c.x) << 24 | byte(c.y) << 16 | byte(c.z) << 8 | byte(c.w);
}

} // namespace Prismo
