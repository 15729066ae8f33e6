#pragma once
// Presets: named bundles of settings that change how the renderer lights and
// shades what the game draws. A scene preset travels with every frame; the
// material, light and draw-call presets live in the State's preset library,
// and the full sync applies the material presets whose draw-call presets match
// each draw call.
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "prismo/records/draw_call.h"
#include "prismo/records/workload.h"
#include "math/depth16.h"
#include "prismo/types.h"

namespace Prismo {

using json = nlohmann::json;

struct float3 {
    float x = 0, y = 0, z = 0;
};
struct float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// Arrays of three or four numbers; a short array or another kind throws the
// JSON library's range or type error.
json float3ToJson(const float3& v);
float3 float3FromJson(const json& j);
json float4ToJson(const float4& v);
float4 float4FromJson(const json& j);

class PresetBase {
public:
    virtual ~PresetBase() = default;
    // Fills the preset; keys that are missing take their defaults, a key of the
    // wrong kind throws the JSON library's error. False when the preset's own
    // part is absent.
    virtual bool readJson(const json& j);
    virtual bool writeJson(json& j) const;

    bool enabled = false;
};

class PresetScene : public PresetBase {
public:
    PresetScene() { enabled = true; }
    bool readJson(const json& j) override;
    bool writeJson(json& j) const override;

    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    // Colours keep a fourth component that is always 0.
    float ambientBaseColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float ambientNoGIColor[4] = {0.03f, 0.03f, 0.03f, 0.0f};
    float eyeLightDiffuseColor[4] = {0.008f, 0.008f, 0.008f, 0.0f};
    float eyeLightSpecularColor[4] = {0.004f, 0.004f, 0.004f, 0.0f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

// Bits of MaterialDescription::enabledAttributes.
namespace MaterialAttribute {
enum : u32 {
    IgnoreNormalFactor = 0,
    UVDetailScale = 1,
    ReflectionFactor = 2,
    ReflectionFresnelFactor = 3,
    RoughnessFactor = 4,
    RefractionFactor = 5,
    ShadowCatcherFactor = 6,
    SpecularColor = 7,
    SpecularExponent = 8,
    SolidAlphaMultiplier = 9,
    ShadowAlphaMultiplier = 10,
    DepthOrderBias = 11,
    ShadowRayBias = 13,
    SelfLight = 14,
    LightGroupMaskBits = 15,
    DiffuseColorMix = 16,
    RSPLightDiffuseMix = 17,
    DepthDecalBias = 18,
};
} // namespace MaterialAttribute

struct MaterialDescription {
    float rspLightDiffuseMix = 0;
    float ignoreNormalFactor = 0;
    float uvDetailScale = 0;
    float reflectionFactor = 0;
    float reflectionFresnelFactor = 0;
    float roughnessFactor = 0;
    float refractionFactor = 0;
    float shadowCatcherFactor = 0;
    float3 specularColor{1, 1, 1};
    float specularExponent = 1;
    float solidAlphaMultiplier = 1;
    float shadowAlphaMultiplier = 1;
    float depthOrderBias = 0;
    float depthDecalBias = 0;
    float shadowRayBias = 0;
    float3 selfLight{0, 0, 0};
    u32 lightGroupMaskBits = 0;
    float4 diffuseColorMix{0, 0, 0, 0};
    u32 enabledAttributes = 0;

    void readJson(const json& j);
    void writeJson(json& j) const;
    // Replaces the fields of `block` whose bits are set in enabledAttributes.
    void applyTo(MaterialBlock& block) const;
};

class PresetMaterial : public PresetBase {
public:
    bool readJson(const json& j) override;
    bool writeJson(json& j) const override;

    MaterialDescription description;
    std::string lightPresetName;
    float lightPrimColorTint = 0;
    float lightPrimAlphaAttenuation = 0;
    float lightEnvColorTint = 0;
    float lightEnvAlphaAttenuation = 0;
    float lightScale = 1;
    bool interpolationEnabled = true;
};

struct LightDescription {
    float3 position{0, 0, 0};
    float3 direction{0, -10, 0};
    float3 diffuseColor{1, 1, 1};
    float attenuationRadius = 500;
    float pointRadius = 5;
    float spotFalloffCosine = 1;
    float spotMaxCosine = 1;
    float3 specularColor{0.5f, 0.5f, 0.5f};
    float shadowOffset = 5;
    float attenuationExponent = 1;
    float flickerIntensity = 0;
    u32 groupBits = 1;

    void readJson(const json& j);
    void writeJson(json& j) const;
    LightRecord toLightRecord() const;
};

class PresetLights : public PresetBase {
public:
    struct Entry {
        LightDescription description;
        bool enabled = false;
    };
    bool readJson(const json& j) override;
    bool writeJson(json& j) const override;

    std::map<std::string, Entry> lights;
};

// What a draw-call preset compares: the draw call's textures, combiner, other
// modes and geometry mode. Hashed as its 88 bytes (the last four are zero).
struct DrawCallKey {
    u64 tmemHashes[8] = {};
    u32 combineL = 0;
    u32 combineH = 0;
    u32 otherModeL = 0;
    u32 otherModeH = 0;
    u32 geometryMode = 0;
    u32 zero = 0;

    static DrawCallKey fromDrawCall(const DrawCall& drawCall, const DrawData& drawData);
    // Every non-zero hash of this key is among `other`'s hashes before its first zero.
    bool hashesFoundIn(const DrawCallKey& other) const;
    u64 hash() const;
    void readJson(const json& j);
    void writeJson(json& j) const;
};
static_assert(sizeof(DrawCallKey) == 88);
static_assert(std::has_unique_object_representations_v<DrawCallKey>);

// Bits of DrawCallMask::attribute that matching reads (the draw-attribute numbers).
namespace DrawCallMaskBit {
constexpr u64 Combine = u64(1) << DrawAttribute::Combine;
constexpr u64 Texture = u64(1) << DrawAttribute::Texture;
constexpr u64 OtherMode = u64(1) << DrawAttribute::OtherMode;
constexpr u64 GeometryMode = u64(1) << DrawAttribute::GeometryMode;
} // namespace DrawCallMaskBit

struct DrawCallMask {
    u32 otherModeL = 0;
    u32 otherModeH = 0;
    u32 geometryMode = 0;
    u64 attribute = 0;

    void readJson(const json& j);
    void writeJson(json& j) const;
};

class PresetDrawCall : public PresetBase {
public:
    bool readJson(const json& j) override;
    bool writeJson(json& j) const override;
    bool matches(const DrawCallKey& key) const;

    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;
};

// The inspector's presets. Changes go through the setters, which drop the match
// cache so that the next frame sees them; the cache otherwise keeps, per key
// hash, the material presets that matched the first time the key was seen.
class PresetLibrary {
public:
    const std::map<std::string, PresetDrawCall>& drawCallPresets() const { return drawCalls; }
    const std::map<std::string, PresetMaterial>& materialPresets() const { return materials; }
    const std::map<std::string, PresetLights>& lightPresets() const { return lights; }
    bool empty() const { return drawCalls.empty(); }

    void setDrawCallPreset(const std::string& name, const PresetDrawCall& preset);
    void setMaterialPreset(const std::string& name, const PresetMaterial& preset);
    void setLightPreset(const std::string& name, const PresetLights& preset);
    bool eraseDrawCallPreset(const std::string& name);
    bool eraseMaterialPreset(const std::string& name);
    bool eraseLightPreset(const std::string& name);
    void clear();

    // Reads {"drawCalls": {name: preset}, "materials": {...}, "lights": {...}}
    // into the library. A preset that cannot be read is skipped with one line
    // in `messages` and the rest are kept; nothing is thrown. False when the
    // text is not a JSON object (the library is then unchanged).
    bool load(const std::string& text, std::vector<std::string>& messages);
    // The same document form, every preset of the library.
    json save() const;

    // The material presets that apply to `key`, as indices into cachedMaterial,
    // in ascending order of the matching draw-call presets' names.
    std::span<const u32> find(const DrawCallKey& key);
    const PresetMaterial& cachedMaterial(u32 index) const { return matchedMaterials[index]; }
    // Distinct keys searched since the cache was last dropped.
    size_t searchedKeyCount() const { return matches.size(); }

private:
    void invalidate();

    std::map<std::string, PresetDrawCall> drawCalls;
    std::map<std::string, PresetMaterial> materials;
    std::map<std::string, PresetLights> lights;
    std::vector<PresetMaterial> matchedMaterials;
    std::unordered_map<std::string, u32> materialIndexByName;
    std::unordered_map<u64, std::vector<u32>> matches;
};

std::span<const u32> findDrawCallPreset(PresetLibrary& library, const DrawCallKey& key);

// Colour conversions of the debugger and the frame renderer.
float4 RGBA16ToFloat4(u16 value);
float4 RGBA32ToFloat4(u32 value);
u32 Float4ToRGBA32(const float4& colour);

} // namespace Prismo
