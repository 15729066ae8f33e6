/*
 * Draws one recorded draw call as ImGui text, tree nodes and buttons. The call holds start indices
 * and counts, and the helpers use them to read the arrays in the workload's DrawData that the
 * frame's calls share, with bounds checks that stop, skip or show zeros where an array is too
 * short. Results leave through the context: a preset key is copied out with its request flag, and
 * a dump asks the dialogs for a path under a key built from the call's position. The file is
 * written on a later frame, when the same view is drawn again and takes the path.
 */
#include "debugger/draw_call_view.h"

#include <fstream>

#include <imgui.h>

#include "debugger/render_state_view.h"
#include "raster/raster_shader.h"
#include "records/framebuffer_manager.h"

namespace Prismo {

// The numbering has gaps, so a set bit such as 3 or 10 is listed as "Unknown" rather than left
// out.
const char* drawAttributeName(u32 bit) {
    switch (bit) {
    case 0: return "Zero";
    case 1: return "UID";
    case 2: return "Tris";
    case 5: return "Scissor";
    case 7: return "Combine";
    case 8: return "Texture";
    case 9: return "OtherMode";
    case 11: return "GeometryMode";
    case 12: return "PrimColor";
    case 13: return "EnvColor";
    case 14: return "FogColor";
    case 15: return "FillColor";
    case 16: return "BlendColor";
    case 18: return "Lights";
    case 26: return "Extended";
    default: return "Unknown";
    }
}

namespace {

// The two low bits are flags, mirror in bit 0 and clamp in bit 1, so 3 means both and 0 means
// plain wrap.
std::string addressingName(s32 value) {
    switch (value) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return "Unknown (" + std::to_string(value) + ")";
    }
}

// Coordinates carry two fraction bits, so the raw value 6 is shown as 1.50. Pass false for fourth
// when the last field does not hold a coordinate, as with block loads.
void coordinateLines(u16 uls, u16 ult, u16 lrs, u16 lrt, bool fourth = true) {
    ImGui::Text("Upper left S %u (%0.2f)", unsigned(uls), uls / 4.0f);
    ImGui::Text("Upper left T %u (%0.2f)", unsigned(ult), ult / 4.0f);
    ImGui::Text("Lower right S %u (%0.2f)", unsigned(lrs), lrs / 4.0f);
    if (fourth) ImGui::Text("Lower right T %u (%0.2f)", unsigned(lrt), lrt / 4.0f);
}

void descriptorLines(const TileDescriptor& t) {
    labelledName("Addressing S", addressingName(t.cms));
    labelledName("Addressing T", addressingName(t.cmt));
    ImGui::Text("Mask S %u", unsigned(t.masks));
    ImGui::Text("Mask T %u", unsigned(t.maskt));
    ImGui::Text("Shift S %u", unsigned(t.shifts));
    ImGui::Text("Shift T %u", unsigned(t.shiftt));
    coordinateLines(t.uls, t.ult, t.lrs, t.lrt);
    labelledName("Color format:", imageFormatName(t.fmt));
    labelledName("Pixel size:", pixelSizeName(t.siz));
    ImGui::Text("Line %u", unsigned(t.line));
    ImGui::Text("TMEM %u", unsigned(t.tmem));
    ImGui::Text("Palette %u", unsigned(t.palette));
}

// Reads past the end give a zero or default value instead of failing, so a short array still
// yields a full line of text. The element is returned by copy, which lets the fallback be a
// temporary.
template <typename T>
T at(const std::vector<T>& v, size_t i) {
    return i < v.size() ? v[i] : T{};
}

// Goes from matrix to group index to group. A matrix without an index entry reads index 0 and so
// shows the first group, while an index beyond the group list shows a default group.
void transformGroupLine(const DrawData& d, u32 matrix) {
    const u32 group = at(d.worldTransformGroupIndices, matrix);
    const TransformGroup g = group < d.transformGroups.size() ? d.transformGroups[group] : TransformGroup();
    // The settings are printed by position, so the labels in the format string must keep the order
    // of this array.
    const u8* s = g.settings;
    ImGui::Text("0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u "
                "EDIT %u)",
                g.id, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11]);
}

// The same matrix index selects the addresses, the group and the matrix itself, so these arrays
// run in parallel.
void modelMatrixBlock(const DrawData& d, const char* name, u32 matrix) {
    ImGui::Text("%s matrix segmented address: 0x%08X", name, at(d.worldTransformSegmentedAddresses, matrix));
    ImGui::Text("%s matrix physical address: 0x%08X", name, at(d.worldTransformAddresses, matrix));
    ImGui::Text("%s", (std::string(name) + " matrix group:").c_str());
    ImGui::Indent();
    transformGroupLine(d, matrix);
    ImGui::Unindent();
    matrixLines((std::string(name) + " matrix:").c_str(), at(d.worldTransforms, matrix));
}

void vertexContents(const DrawData& d, const DrawCall& call) {
    if (!ImGui::TreeNode("Vertex contents", "Vertex contents")) return;
    ImGui::Indent();
    // Slot 1 is the call's first entry in the index array. With a start of 12 and two triangles,
    // the loop lists entries 12 to 17.
    const u32 first = call.faceIndicesStart[1];
    for (u32 l = first; l < first + 3 * call.triangleCount; l++) {
        // l is a place in the index list and v the vertex it names, so a vertex shared by several
        // triangles is listed once for each use.
        const u32 v = at(d.faceIndices, l);
        // One bad index does not rule out the ones after it, so the vertex is skipped and the loop
        // goes on. Screen positions take four floats per vertex and model positions three.
        if (size_t(v) * 4 + 4 > d.posScreen.size() || size_t(v) * 3 + 3 > d.posVector.size()) continue;
        const float* p = &d.posVector[v * 3];
        const float tc[2] = {at(d.tcVector, v * 2), at(d.tcVector, v * 2 + 1)};
        const u8 nc[4] = {at(d.normColVector, v * 4), at(d.normColVector, v * 4 + 1), at(d.normColVector, v * 4 + 2),
                          at(d.normColVector, v * 4 + 3)};
        const float* t = &d.posTransformed[v * 4];
        const float* s = &d.posScreen[v * 4];
        ImGui::Text("#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG "
                    "%u LIGHT %u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
                    l, v, p[0], p[1], p[2], tc[0], tc[1], nc[0], nc[1], nc[2], nc[3], at(d.viewProjIndices, v),
                    at(d.worldIndices, v), at(d.fogIndices, v), at(d.lightIndices, v), at(d.lightCounts, v),
                    at(d.lookAtIndices, v), t[0], t[1], t[2], t[3], s[0], s[1], s[2]);
    }
    ImGui::Unindent();
    ImGui::TreePop();
}

// These triangles have no index list: slot 0 is the first vertex itself, and each vertex takes
// four position, two texture coordinate and four colour floats.
void triangleContents(const DrawData& d, const DrawCall& call) {
    if (!ImGui::TreeNode("Triangle contents", "Triangle contents")) return;
    const u32 first = call.faceIndicesStart[0];
    for (u32 l = first; l < first + 3 * call.triangleCount; l++) {
        // l only grows here, so once one vertex is past the end the rest are too and the loop can
        // stop.
        if (size_t(l) * 4 + 4 > d.extendedPosVector.size()) break;
        const float* p = &d.extendedPosVector[l * 4];
        ImGui::Text("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", l, p[0], p[1], p[2],
                    p[3], at(d.extendedTcVector, l * 2), at(d.extendedTcVector, l * 2 + 1),
                    at(d.extendedColVector, l * 4), at(d.extendedColVector, l * 4 + 1),
                    at(d.extendedColVector, l * 4 + 2), at(d.extendedColVector, l * 4 + 3));
    }
    ImGui::TreePop();
}

// Lists the TMEM loads belonging to the call, a run of loadCount entries from loadIndex in the
// workload's shared list. Labels count from 0 within the call, while the highlighted load is
// compared by its index in the shared list.
void loadOperations(DebuggerViewContext& context, const DrawData& d, const DrawCall& call) {
    const DebuggerState& state = *context.state;
    for (s32 l = 0; l < call.loadCount; l++) {
        const s32 g = call.loadIndex + l;
        if (g < 0 || size_t(g) >= d.loadOperations.size()) break;
        const LoadOperation& op = d.loadOperations[g];
        // The nodes share one ID string, so the pushed index is what keeps their open states
        // apart.
        ImGui::PushID(l);
        const bool highlighted = state.openSelection && g == state.highlightedLoadOperation;
        // While a selection is being opened, this opens the highlighted load and closes the
        // others. At other times the nodes stay as the user left them.
        if (state.openSelection) ImGui::SetNextItemOpen(highlighted);
        if (ImGui::TreeNode("Load operation", "Load operation #%d:", l)) {
            // Scrolls here rather than before the node, so that the window moves only when the
            // highlighted entry is really open.
            if (highlighted) ImGui::SetScrollHereY(0.0f);
            ImGui::Indent();
            ImGui::Text("Texture");
            ImGui::Indent();
            ImGui::Text("Address: 0x%08X", op.textureImage.address);
            labelledName("Color format:", imageFormatName(op.textureImage.fmt));
            labelledName("Pixel size:", pixelSizeName(op.textureImage.siz));
            ImGui::Text("Width: %u", unsigned(op.textureImage.width));
            ImGui::Unindent();
            ImGui::Text("Tile");
            ImGui::Indent();
            descriptorLines(op.tile);
            ImGui::Unindent();
            ImGui::Text("Operation");
            ImGui::Indent();
            ImGui::Text("Type:");
            ImGui::SameLine();
            switch (op.type) {
            case LoadOperationType::TLUT:
                ImGui::Text("TLUT");
                ImGui::Text("Tile #%u", unsigned(op.tileIndex));
                coordinateLines(op.uls, op.ult, op.lrs, op.lrt);
                break;
            case LoadOperationType::Block:
                ImGui::Text("Block");
                ImGui::Text("Tile #%u", unsigned(op.tileIndex));
                // A block load keeps its DXT value in the lrt field, so the fourth coordinate is
                // left out and the field is printed as DXT below.
                coordinateLines(op.uls, op.ult, op.lrs, op.lrt, false);
                ImGui::Text("DXT %u", unsigned(op.lrt));
                break;
            case LoadOperationType::Tile:
                ImGui::Text("Tile");
                ImGui::Text("Tile #%u", unsigned(op.tileIndex));
                coordinateLines(op.uls, op.ult, op.lrs, op.lrt);
                break;
            default: ImGui::NewLine(); break;
            }
            ImGui::Unindent();
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

// Picks the shift for a replacement texture from the high other-mode word: Auto if either filter
// bit, 12 or 13, is set and the cycle type in bits 20 and 21 is not copy. For example 0x2000 gives
// Auto, but 0x202000 has cycle type 2 and gives None.
ReplacementShift filteredShift(u32 otherModeHigh) {
    const bool filtered = (otherModeHigh & (3u << 12)) != 0;
    const bool copy = ((otherModeHigh >> 20) & 3) == 2;
    return filtered && !copy ? ReplacementShift::Auto : ReplacementShift::None;
}

// Replaces any existing file, and returns without a message if the path cannot be opened. Raw data
// needs binary set, because text mode on Windows turns each 0x0A byte into two bytes.
void writeFile(const std::filesystem::path& path, const void* bytes, size_t size, bool binary) {
    std::ofstream file(path, binary ? std::ios::binary | std::ios::trunc : std::ios::trunc);
    if (!file.is_open()) return;
    file.write(static_cast<const char*>(bytes), std::streamsize(size));
}

void textureTiles(DebuggerViewContext& context, const DrawData& d, const DrawCall& call, const std::string& callKey) {
    const DebuggerState& state = *context.state;
    for (u32 k = 0; k < call.tileCount; k++) {
        const u32 g = call.tileIndex + k;
        // Tile indices rise through the loop, so the first one past the end finishes it.
        if (g >= d.callTiles.size()) break;
        const DrawCallTile& tile = d.callTiles[g];
        // The selection stores the tile's index in the workload's shared list, not its number
        // within this call.
        const bool highlighted = state.openSelection && s32(g) == state.highlightedTile;
        if (state.openSelection) ImGui::SetNextItemOpen(highlighted);
        ImGui::PushID(s32(k));
        if (ImGui::TreeNode("Texture tile", "Texture tile #%d:", s32(k))) {
            if (highlighted) ImGui::SetScrollHereY(0.0f);
            ImGui::Indent();
            descriptorLines(tile.tile);
            ImGui::Text("Sample Width %u", unsigned(tile.width));
            ImGui::Text("Sample Height %u", unsigned(tile.height));
            // A minimum above its maximum means there is no usable range, so both lines are left
            // out.
            if (tile.minS <= tile.maxS && tile.minT <= tile.maxT) {
                ImGui::Text("Min Texcoord: %d %d", tile.minS, tile.minT);
                ImGui::Text("Max Texcoord: %d %d", tile.maxS, tile.maxT);
            }
            // For a tile taken from a framebuffer, the hash serves as the ID of a tile copy and is
            // looked up in the manager. Such a tile gets no replacement controls; if the copy is
            // not found, its node is simply absent.
            if (tile.fromFramebuffer) {
                const FramebufferManager* manager = context.framebufferManager;
                const TileCopyEntry* copy = nullptr;
                if (manager != nullptr) {
                    const auto found = manager->tileCopies.find(tile.hash);
                    if (found != manager->tileCopies.end()) copy = &found->second;
                }
                if (copy != nullptr &&
                    ImGui::TreeNode("Tile Copy", "Tile Copy ID %llu", static_cast<unsigned long long>(tile.hash))) {
                    ImGui::Indent();
                    ImGui::Text("Address %u / 0x%X", copy->address, copy->address);
                    ImGui::Text("Left %u", copy->left);
                    ImGui::Text("Top %u", copy->top);
                    ImGui::Text("Width %u", copy->width);
                    ImGui::Text("Height %u", copy->height);
                    ImGui::Unindent();
                    ImGui::TreePop();
                }
            } else if (context.replacement.textureCache != nullptr) {
                drawTextureReplacement(context.replacement, tile.hash, filteredShift(call.otherMode[1]));
            }
            // The bytes are read when the picker is asked for, so a texture
            // that leaves the cache meanwhile still has its dump.
            const std::string dumpKey = callKey + " TMEM " + std::to_string(k);
            std::filesystem::path chosen;
            if (context.dialogs != nullptr && context.dialogs->take(dumpKey, chosen)) {
                std::vector<u8> bytes;
                if (context.replacement.textureCache != nullptr &&
                    context.replacement.textureCache->textureTMEM(tile.hash, context.workload->submissionId, bytes))
                    writeFile(chosen, bytes.data(), bytes.size(), true);
            }
            if (ImGui::Button("Dump TMEM") && context.replacement.textureCache != nullptr &&
                context.dialogs != nullptr) {
                std::vector<u8> bytes;
                if (context.replacement.textureCache->textureTMEM(tile.hash, context.workload->submissionId, bytes))
                    context.dialogs->request(dumpKey, DebuggerDialogs::Kind::Save, {"BIN Files", "bin"});
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

} // namespace

void labelledName(const char* label, const std::string& name) {
    // The text goes in as an argument, never as the format, so a percent sign in it is printed as
    // it stands.
    ImGui::Text("%s", label);
    ImGui::SameLine();
    ImGui::Text("%s", name.c_str());
}

void matrixLines(const char* heading, const Mat4& m) {
    ImGui::Text("%s", heading);
    ImGui::Indent();
    for (const auto& row : m.m) ImGui::Text("%f %f %f %f", row[0], row[1], row[2], row[3]);
    ImGui::Unindent();
}

// Draws the whole body under a call's header. The caller must pass a callIndex within the
// projection's draw calls, as it is used unchecked; pair supplies just the pixel size that decides
// how the fill colour is decoded.
void drawDrawCallView(DebuggerViewContext& context, const FramebufferPair& pair, const Projection& projection,
                      u32 pairIndex, u32 projectionIndex, u32 callIndex) {
    const DrawCall& call = projection.drawCalls[callIndex];
    const DrawData& d = context.workload->drawData;
    // Names the call by its place in the tree, such as "0/2/5". The dump keys add a suffix to it,
    // so a path chosen later comes back to the view that asked for it.
    const std::string callKey =
        std::to_string(pairIndex) + "/" + std::to_string(projectionIndex) + "/" + std::to_string(callIndex);

    // The button stands first in the condition so that it is drawn even when there is nowhere to
    // put the key.
    if (ImGui::Button("Create draw call mod") && context.newPresetKey != nullptr) {
        DrawCallKey key;
        // Tiles that sample a tile copy keep their copy's id here.
        for (u32 k = 0; k < call.tileCount && k < 8; k++) {
            const u32 g = call.tileIndex + k;
            if (g >= d.callTiles.size()) break;
            // Slot k belongs to the call's tile k, so a tile with hash 0 leaves its slot at the
            // default instead of moving later hashes down.
            if (d.callTiles[g].hash != 0) key.tmemHashes[k] = d.callTiles[g].hash;
        }
        key.combineL = call.combine[0];
        key.combineH = call.combine[1];
        key.otherModeL = call.otherMode[0];
        key.otherModeH = call.otherMode[1];
        key.geometryMode = call.geometryMode;
        *context.newPresetKey = key;
        // The key is stored before the flag is raised, so whoever sees the request finds the key
        // filled in.
        if (context.newPresetRequested != nullptr) *context.newPresetRequested = true;
    }

    if (call.changesAtFlush != 0) {
        ImGui::Text("Draw Attributes Changed");
        ImGui::Indent();
        // Bits 0 to 27 are listed, one name per set bit. A value of 0x104 has bits 2 and 8 set and
        // prints "Tris" and "Texture".
        for (u32 bit = 0; bit < 28; bit++)
            if ((call.changesAtFlush >> bit) & 1) ImGui::Text("%s", drawAttributeName(bit));
        ImGui::Unindent();
    }

    if (projection.type == ProjectionType::Rectangles) {
        ImGui::Separator();
        const FixedRect& r = call.rect;
        // Rectangle corners are in quarter pixels, so 40 is shown as 10.00.
        ImGui::Text("Rect: %d %d %d %d (%0.2f %0.2f %0.2f %0.2f)", r.ulx, r.uly, r.lrx, r.lry, r.ulx / 4.0f,
                    r.uly / 4.0f, r.lrx / 4.0f, r.lry / 4.0f);
        // The steps have ten fraction bits, so 1024 means 1.0 texel per pixel. The raw value is
        // printed unsigned: a step of -1024 reads 4294966272 beside -1.000000.
        ImGui::Text("Dsdx: %u (%0.6f)", u32(s32(call.dsdx)), call.dsdx / 1024.0f);
        ImGui::Text("Dtdy: %u (%0.6f)", u32(s32(call.dtdy)), call.dtdy / 1024.0f);
    }
    ImGui::Separator();
    ImGui::Text("Triangle count: %u", call.triangleCount);

    // RSP geometry is indexed and has model matrices, so it gets vertex and matrix blocks; other
    // projections list their vertices directly.
    if (projection.isRSP()) {
        ImGui::Text("Face Indices Start: %u", call.faceIndicesStart[1]);
        vertexContents(d, call);
        if (ImGui::TreeNode("Min/Max model matrix", "Min/Max model matrix: %u/%u", unsigned(call.minWorldMatrix),
                            unsigned(call.maxWorldMatrix))) {
            ImGui::Indent();
            // These are the two ends of the call's matrix range; matrices between them are not
            // listed.
            modelMatrixBlock(d, "Min", call.minWorldMatrix);
            modelMatrixBlock(d, "Max", call.maxWorldMatrix);
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::Separator();
    } else {
        triangleContents(d, call);
    }

    loadOperations(context, d, call);
    textureTiles(context, d, call, callKey);
    drawRenderStateView(call);

    // Pixel size 3 is 32 bits, where the fill colour is one whole pixel. Otherwise the low 16 bits
    // are decoded as one pixel, so 0xF801F801 is read as 0xF801.
    const float4 fill = pair.colorSiz == 3 ? RGBA32ToFloat4(call.fillColor) : RGBA16ToFloat4(u16(call.fillColor));
    const RDPParams& p = call.rdpParams;
    ImGui::Text("Prim color: %f %f %f %f", p.primColor[0], p.primColor[1], p.primColor[2], p.primColor[3]);
    ImGui::Text("Prim LOD (Frac/Min): %f %f", p.primLOD[0], p.primLOD[1]);
    ImGui::Text("Prim depth (Z/DZ): %f %f", p.primDepth[0], p.primDepth[1]);
    ImGui::Text("Env color: %f %f %f %f", p.envColor[0], p.envColor[1], p.envColor[2], p.envColor[3]);
    ImGui::Text("Fog color: %f %f %f %f", p.fogColor[0], p.fogColor[1], p.fogColor[2], p.fogColor[3]);
    ImGui::Text("Fill color: %f %f %f %f", fill.x, fill.y, fill.z, fill.w);
    ImGui::Text("Blend color: %f %f %f %f", p.blendColor[0], p.blendColor[1], p.blendColor[2], p.blendColor[3]);
    ImGui::Text("Convert K: %d %d %d %d %d %d", p.convertK[0], p.convertK[1], p.convertK[2], p.convertK[3],
                p.convertK[4], p.convertK[5]);
    ImGui::Text("Key center: %f %f %f", p.keyCenter[0], p.keyCenter[1], p.keyCenter[2]);
    ImGui::Text("Key scale: %f %f %f", p.keyScale[0], p.keyScale[1], p.keyScale[2]);
    ImGui::Text("Scissor: %d %d %d %d", call.scissor.ulx, call.scissor.uly, call.scissor.lrx, call.scissor.lry);
    ImGui::Text("Scissor Mode: %u", unsigned(call.scissorMode));

    // Written once the picker has returned a path, on a later frame.
    const std::string pixelKey = callKey + " pixel shader", vertexKey = callKey + " vertex shader";
    std::filesystem::path chosen;
    // Each shader has its own key, so the path goes to the shader whose button was pressed. The
    // text is generated here, when the path arrives, not when the button is pressed.
    for (const bool pixel : {true, false}) {
        if (context.dialogs != nullptr && context.dialogs->take(pixel ? pixelKey : vertexKey, chosen)) {
            const std::string text = specializedShaderFile(call.shaderDescription, pixel);
            writeFile(chosen, text.data(), text.size(), false);
        }
    }
    // Both results are stored before they are tested; calling the buttons inside the || would
    // leave the second one undrawn in the frame where the first is pressed.
    const bool dumpPixel = ImGui::Button("Dump Pixel Shader");
    const bool dumpVertex = ImGui::Button("Dump Vertex Shader");
    // One request covers the frame, with the pixel shader first if both were set.
    if ((dumpPixel || dumpVertex) && context.dialogs != nullptr)
        context.dialogs->request(dumpPixel ? pixelKey : vertexKey, DebuggerDialogs::Kind::Save, {"HLSL", "hlsl"});
}

} // namespace Prismo
