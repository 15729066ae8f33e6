/*
 * Carries the debugger's settings and free camera to the renderer and supplies the colours and
 * labels the debugger shows. The camera starts from a projection of a workload (takeOverCamera),
 * is moved by mouse deltas (updateFreeCamera) and is written with the other settings into a
 * workload (copyInto). The near and far planes found at take-over also set how fast it pans and
 * dollies.
 */
#include "inspector_state/debugger_state.h"

#include <algorithm>
#include <cmath>

#include "inspector_state/presets.h"
#include "math/matrix.h"

namespace Prismo {

// The camera is switched on before the indices are checked. If the pair, projection or transform
// is out of range, it stays on with the matrices and planes it had before.
void DebuggerState::takeOverCamera(const Workload& workload, u32 pairIndex, u32 projectionIndex) {
    camera.enabled = true;
    camera.projectionIndex = 0;
    if (pairIndex >= workload.fbPairCount) return;
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    if (projectionIndex >= pair.projectionCount) return;
    const u32 t = pair.projections[projectionIndex].transformIndex;
    const DrawData& d = workload.drawData;
    if (t >= d.viewTransforms.size() || t >= d.projTransforms.size()) return;
    camera.view = d.viewTransforms[t];
    camera.inverseView = inverseMatrix(camera.view);
    camera.projection = d.projTransforms[t];
    const auto& m = camera.projection.m;
    // Solves clip z = -w for the near plane and z = w for the far one, with the translation in the
    // fourth row. With m[2][2] = -2, m[2][3] = -1, m[3][2] = -3 and m[3][3] = 0, near is -3 / -3 =
    // 1 and far is -3 / -1 = 3. The lower bounds keep both positive.
    camera.nearPlane = std::max((m[3][3] + m[3][2]) / (m[2][2] + m[2][3]), 0.00001f);
    camera.farPlane = std::max((m[3][2] - m[3][3]) / (m[2][2] - m[2][3]), 0.0001f);
    // Vertical angle in radians: m[2][3] = -1 and m[1][1] = 1 give 2 * atan(1), about 1.57. A
    // matrix with m[2][3] = 0 has no such angle and ends at 0.01.
    camera.fieldOfView = std::max(2.0f * std::atan(-m[2][3] / m[1][1]), 0.01f);
}

// The inverse view, planes and field of view are not copied; they stay with the debugger's own
// camera.
void DebuggerState::copyInto(Workload& workload) const {
    workload.debugger.paused = paused;
    workload.debugger.selectedDrawCall = viewDrawCall;
    workload.passLimits[0] = viewFramebuffer;
    workload.passLimits[1] = viewDrawCall;
    workload.pausedWeight = interpolationWeight;
    workload.freeCamera.freeCameraEnabled = camera.enabled ? 1 : 0;
    workload.freeCamera.freeCameraGroup = camera.projectionIndex;
    workload.freeCamera.freeCameraView = camera.view;
    workload.freeCamera.freeCameraProj = camera.projection;
}

const DebuggerColors& debuggerColors() {
    // Built on the first call; later calls return the same object, so the reference stays valid.
    static const DebuggerColors colors = [] {
        DebuggerColors c;
        c.hover = Float4ToRGBA32({1.0f, 0.0f, 1.0f, 0.5f});
        c.everyTile = Float4ToRGBA32({0.25f, 0.75f, 0.25f, 0.5f});
        c.someTiles = Float4ToRGBA32({0.25f, 0.25f, 0.75f, 0.5f});
        c.noTile = Float4ToRGBA32({0.75f, 0.25f, 0.25f, 0.5f});
        c.noTiles = Float4ToRGBA32({0.25f, 0.25f, 0.25f, 0.5f});
        c.group0 = Float4ToRGBA32({0.25f, 0.25f, 0.25f, 0.5f});
        return c;
    }();
    return colors;
}

std::string imageFormatName(s32 format) {
    switch (format) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return "Unknown (" + std::to_string(format) + ")";
    }
}

std::string pixelSizeName(s32 size) {
    switch (size) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return "Unknown (" + std::to_string(size) + ")";
    }
}

void updateFreeCamera(s32 lastMouse[2], DebuggerCamera& camera, const s32 mouse[2], const s32 displaySize[2],
                      const FreeCameraInput& input) {
    if (camera.enabled && !input.mouseCaptured && input.middleButton) {
        // Movement as a fraction of the display, so 192 pixels on a width of 1920 give 0.1. Both
        // display sizes must be non-zero.
        const float dx = float(mouse[0] - lastMouse[0]) / float(displaySize[0]);
        const float dy = float(mouse[1] - lastMouse[1]) / float(displaySize[1]);
        // A drag across the whole display moves the camera by a fifth of the depth range: 199.8
        // units for planes at 1 and 1000.
        const float k = (camera.farPlane - camera.nearPlane) / 5.0f;
        float t[3] = {};
        bool translate = true;
        if (input.leftCtrl) {
            t[2] = k * (dx + dy);
        } else if (input.leftAlt) {
            // Yaw about the world's Y axis, pitch about the camera's own X axis;
            // the camera's position (the fourth row) stays.
            const Mat4 ry = rotationMatrixY(5.0f * dx);
            const Mat4 rx = rotationMatrixX(5.0f * dy);
            Mat4 r;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) r.m[i][j] = camera.inverseView.m[i][j];
            // r holds the rotation alone; with the position in it, the yaw would swing the camera
            // around the world's origin.
            r.m[3][3] = 1.0f;
            // Vectors are rows, so the leftmost factor acts first: pitch in camera space, then the
            // old orientation, then yaw in world space.
            const Mat4 rotated = rx * r * ry;
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) camera.inverseView.m[i][j] = rotated.m[i][j];
            camera.view = inverseMatrix(camera.inverseView);
            translate = false;
        } else {
            t[0] = k * dx;
            t[1] = -k * dy;
        }
        if (translate) {
            // Multiplying on the right applies the shift after the view transform, so it runs
            // along the camera's axes, whichever way it faces.
            camera.view = camera.view * translationMatrix(t[0], t[1], t[2]);
            camera.inverseView = inverseMatrix(camera.view);
        }
    }
    // Updated even when nothing is dragged; otherwise the first frame of a drag would jump by all
    // the movement made since the previous one.
    lastMouse[0] = mouse[0];
    lastMouse[1] = mouse[1];
}

std::string framebufferPairLabel(u32 pairIndex) { return "Framebuffers #" + std::to_string(pairIndex); }

std::string projectionLabel(const Workload& workload, u32 pairIndex, u32 projectionIndex) {
    const char* name = "Unknown";
    // The pair index is tested first because the second test reads that pair. Out of range, the
    // label is still usable, such as "Unknown #3".
    if (pairIndex < workload.fbPairCount && projectionIndex < workload.fbPairs[pairIndex].projectionCount) {
        switch (workload.fbPairs[pairIndex].projections[projectionIndex].type) {
        case ProjectionType::Perspective: name = "Perspective"; break;
        case ProjectionType::Orthographic: name = "Orthographic"; break;
        case ProjectionType::Rectangles: name = "Rectangle"; break;
        case ProjectionType::RDPTriangles: name = "Triangle"; break;
        default: break;
        }
    }
    return std::string(name) + " #" + std::to_string(projectionIndex);
}

} // namespace Prismo
