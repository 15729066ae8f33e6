/*
 * Answers the few Win32 calls ImGui's Direct3D 12 back end makes, using two functions handed in
 * through setImGuiDx12Platform and the platform's events. The back end looks up a module, asks it
 * for the root signature serializer and compiles its shaders through D3DCompile, so the setter has
 * to run before that lookup.
 */
#include "imgui_dx12/imgui_dx12_platform.h"

#include "imgui_dx12/d3dcompiler.h"
#include "imgui_dx12/imgui_dx12_functions.h"
#include "platform/event.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<PFN_D3D12_SERIALIZE_ROOT_SIGNATURE> g_serializer{nullptr};
std::atomic<PFN_D3DCOMPILE> g_compiler{nullptr};

// The one "module": the platform's Direct3D 12, as far as the back end asks for it.
int g_d3d12Module = 0;

} // namespace

void setImGuiDx12Platform(PFN_D3D12_SERIALIZE_ROOT_SIGNATURE serializeRootSignature, PFN_D3DCOMPILE compile) {
    g_serializer = serializeRootSignature;
    g_compiler = compile;
}

HINSTANCE GetModuleHandleA(const char* name) {
    // Without a serializer the module is reported as absent, so the lookup fails here instead of
    // handing out a null function later.
    return name != nullptr && std::strcmp(name, "d3d12.dll") == 0 && g_serializer != nullptr ? &g_d3d12Module : nullptr;
}

HINSTANCE LoadLibraryA(const char* name) { return GetModuleHandleA(name); }

FARPROC GetProcAddress(HINSTANCE module, const char* name) {
    if (module != &g_d3d12Module || std::strcmp(name, "D3D12SerializeRootSignature") != 0) return nullptr;
    // The type is erased as with the Win32 call; the caller must cast back to the serializer's own
    // type before calling.
    return reinterpret_cast<FARPROC>(g_serializer.load());
}

HRESULT D3DCompile(LPCVOID source, SIZE_T size, LPCSTR name, const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                   LPCSTR entry, LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code, ID3DBlob** errors) {
    // Loaded once, so the null check and the call use the same pointer even if the setter runs in
    // between.
    const PFN_D3DCOMPILE compile = g_compiler.load();
    if (compile == nullptr) return E_NOTIMPL; // no legacy compiler here: the back end stays unready
    return compile(source, size, name, defines, include, entry, target, flags1, flags2, code, errors);
}

HANDLE CreateEvent(void*, BOOL, BOOL, const char*) {
    const int fd = platform::create_event();
    // The handle is the descriptor number itself, not a pointer to anything; waiting and closing
    // convert it back, so it must never be dereferenced.
    return fd < 0 ? nullptr : reinterpret_cast<HANDLE>(intptr_t(fd));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD) {
    platform::wait_for_event(int(reinterpret_cast<intptr_t>(handle)));
    return 0; // WAIT_OBJECT_0
}

BOOL CloseHandle(HANDLE handle) { return platform::close_event(int(reinterpret_cast<intptr_t>(handle))); }
