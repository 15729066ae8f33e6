#pragma once
// The debugger's state, kept by the interpreter (InspectorState) for the program's
// lifetime: the selection and hover of the framebuffer pair tree, the calls
// found by picking, the view settings the renderer honours, and the free
// camera. Also the draw-call highlight colours and the names under which the
// debugger shows image formats and pixel sizes.
#include <string>
#include <vector>

#include "inspector_state/debugger_hover.h"
#include "prismo/records/mat4.h"
#include "prismo/records/workload.h"
#include "prismo/types.h"

namespace Prismo {

struct PickedCall {
    u32 pair = 0;
    u32 projection = 0;
    u32 call = 0;
    bool operator==(const PickedCall&) const = default;
};

struct DebuggerCamera {
    bool enabled = false;
    u32 projectionIndex = 0;
    Mat4 view = Mat4::identity();
    Mat4 inverseView = Mat4::zero();
    Mat4 projection = Mat4::zero();
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;
};

struct DebuggerState {
    s32 highlightedLoadOperation = -1;
    s32 highlightedTile = -1;
    u32 selectedPair = 0;
    u32 selectedProjection = 0;
    u32 selectedCall = 0;
    // The draw call under the mouse in the picking popup; a triple of its own
    // flag, since (0, 0, 0) is a real draw call.
    DebuggerHover hovered;
    bool openSelection = false;
    std::vector<PickedCall> pickedCalls;
    bool paused = false;
    bool viewDepthBuffer = false;
    s32 viewFramebuffer = -1;
    u32 viewedFramebufferAddress = 0;
    s32 viewDrawCall = -1;
    float interpolationWeight = 1.0f;
    DebuggerCamera camera;
    bool viewTransformGroups = false;
    bool viewNativeSamplers = false;

    // Switches the camera on from a projection of the workload: its estimated
    // view and projection, and the planes and field of view they imply.
    void takeOverCamera(const Workload& workload, u32 pairIndex, u32 projectionIndex);
    // What the renderer reads with a submitted workload: pause, the viewed pair
    // and draw-call limits, the paused interpolation weight and the camera.
    void copyInto(Workload& workload) const;
};

// Highlight colours (red in the high byte; 0 is none), made once at start-up.
struct DebuggerColors {
    u32 hover = 0;
    u32 everyTile = 0; // every tile of the call uses a native sampler
    u32 someTiles = 0;
    u32 noTile = 0;  // none of its tiles does
    u32 noTiles = 0; // the call has no tiles
    u32 group0 = 0;  // transform group id 0
};
const DebuggerColors& debuggerColors();

// "G_IM_FMT_RGBA", ... and "G_IM_SIZ_4b", ...; "Unknown (n)" for other values.
std::string imageFormatName(s32 format);
std::string pixelSizeName(s32 size);

// Moves the free camera by the mouse's movement since the last frame: middle
// drag pans, with Left Ctrl dollies, with Left Alt rotates. The caller says
// which of those are held; lastMouse always ends as mouse.
struct FreeCameraInput {
    bool mouseCaptured = false; // the overlay wants the mouse
    bool middleButton = false;
    bool leftCtrl = false;
    bool leftAlt = false;
};
void updateFreeCamera(s32 lastMouse[2], DebuggerCamera& camera, const s32 mouse[2], const s32 displaySize[2],
                      const FreeCameraInput& input);

// "Framebuffers #p" and "Perspective #j" (by the projection's type).
std::string framebufferPairLabel(u32 pairIndex);
std::string projectionLabel(const Workload& workload, u32 pairIndex, u32 projectionIndex);

} // namespace Prismo
