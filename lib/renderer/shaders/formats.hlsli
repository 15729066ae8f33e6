// GPU buffer and push-constant formats shared with the C++ records. Members are
// scalars, float arrays, or 2-vectors at 8-byte offsets: glslang gives 3-vectors
// and 2-vectors elsewhere std430 alignment, which would not match the C++ layout.
#ifndef PRISMO_FORMATS_HLSLI
#define PRISMO_FORMATS_HLSLI

struct Mat4 {
    float4 rows[4]; // row-vector convention: the translation is rows[3]
};

// (p, 1) x M as the records store M.
float4 transformPoint(float4 p, Mat4 m) {
    return p.x * m.rows[0] + p.y * m.rows[1] + p.z * m.rows[2] + p.w * m.rows[3];
}

// d rotated by the transpose of M: component i is the dot product with row i.
float3 rotateByTranspose(float3 d, Mat4 m) {
    return float3(dot(d, m.rows[0].xyz), dot(d, m.rows[1].xyz), dot(d, m.rows[2].xyz));
}

struct RSPViewport {
    float scale[3];
    float translate[3];
};

struct RSPFog {
    float mul;
    float offset;
};

struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};

struct RSPLookAt {
    float x[3];
    float y[3];
};

struct RDPParams {
    float primColor[4];
    float primLOD[2];
    float primDepth[2];
    float envColor[4];
    float fogColor[4];
    float blendColor[4];
    float keyCenter[3];
    float keyScale[3];
    int convertK[6];
};

struct RDPTile {
    int fmt;
    int siz;
    int stride;
    int address;
    int palette;
    int masks;
    int maskt;
    float shifts;
    float shiftt;
    float uls;
    float ult;
    float lrs;
    float lrt;
    int cms;
    int cmt;
    uint nativeSampler;
};

struct GPUTile {
    float ulScale[2];
    float tcScale[2];
    uint texelShift[2];
    uint texelMask[2];
    uint textureIndex;
    float textureDimensions[3];
    uint flags;
};

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct FrameParams {
    uint frameCount;
    uint viewUbershaders;
    float ditherNoiseStrength;
};

struct FramebufferParams {
    float2 resolution;
    float2 resolutionScale;
    float horizontalMisalignment;
};

struct TextureCopyCB {
    float2 uvScroll;
    float2 uvScale;
};

struct RenderTargetCopyCB {
    uint usesHDR;
};

struct FbChangesDrawCommonCB {
    uint2 Resolution;
};

struct FbCommonCB {
    uint2 offset;
    uint2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
    uint keepUntouched;
};

struct FbReinterpretCB {
    uint2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint2 ditherOffset;
    uint usesHDR;
};

struct RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
};

struct TextureDecodeCB {
    uint2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
};

struct BoxFilterCB {
    int2 Resolution;
    int2 ResolutionScale;
    int2 Misalignment;
};

struct BicubicCB {
    uint2 InputResolution;
    uint2 OutputResolution;
};

struct TextureCB {
    uint2 TextureSize;
    float2 TexelSize;
};

struct HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
};

struct HistogramSetCB {
    float luminanceValue;
};

struct LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
};

struct RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct RSPModifyCB {
    uint modifyCount;
};

struct RSPVertexTestZCB {
    float2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
};

struct RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
};

struct BloomCB {
    int2 InputSize;
    int2 OutputSize;
    uint Mode;
};

struct VideoInterfaceCB {
    float2 videoResolution;
    float2 textureResolution;
    float gamma;
    uint screenFilter;
    float2 sourceResolution;
    float bloomStrength;
};

// The lighting path's parameters (constant buffer; 16-byte members only).
struct RaytracingParams {
    float4x4 view;
    float4x4 projection;
    float4x4 viewInverse;
    float4x4 projectionInverse;
    float4 cameraPosition;
    float4 cameraDirection;
    float4 viewport;
    float4 resolution;
    float4 ambientColor;
    float4 eyeLightDiffuseColor;
    float4 eyeLightSpecularColor;
    float4 jitterFovNearFar;      // jitter x, y, field of view, near
    float4 farStrengths;          // far, diffuse strength, background strength, motion blur strength
    float4 toneMapping;           // exposure, white, black, luminance range
    uint4 counts;                 // samples, reprojections, lights, visualisation mode
};

#endif
