/*
 * Mirrors the binary interface of DXGI so that adapters can be listed and swap chains made and
 * presented without the Windows header. Control starts at PFN_CREATE_DXGI_FACTORY2, which makes a
 * factory; the factory enumerates adapters and creates swap chains, and newer methods are reached
 * by asking an object for a later interface of its chain. Each numbered interface extends the
 * table of the one before it, so a method added or moved in a base shifts the slots of all
 * interfaces derived from it. Structures and constants cross the same boundary and must keep their
 * layout and values.
 */
#pragma once
// The DXGI interfaces the Direct3D 12 back end calls, for platforms whose headers do not
// declare them: interface ids and method order are DXGI's own, so a Windows build takes
// <dxgi1_6.h> in place of this file. Methods the back end never calls keep their slot
// with opaque argument types. Include through grael/d3d12_platform.h.

#include <wsl/winadapter.h>

#include <directx/dxgicommon.h>
#include <directx/dxgiformat.h>

// The types from here to IDXGIOutput stay incomplete in this header. They appear in signatures
// only behind pointers, whose size does not depend on the contents, so the slots stay right while
// the fields remain unknown.
struct DXGI_MODE_DESC;
struct DXGI_SWAP_CHAIN_DESC;
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC;
struct DXGI_FRAME_STATISTICS;
struct DXGI_RGBA;
struct DXGI_MATRIX_3X2_F;
struct DXGI_OUTPUT_DESC;
struct DXGI_GAMMA_CONTROL;
struct DXGI_GAMMA_CONTROL_CAPABILITIES;
struct DXGI_PRESENT_PARAMETERS;
struct IDXGISurface;
struct IDXGIOutput;
// Unlike the types above, this one and the next are completed further down.
struct IDXGISwapChain;
struct IDXGISwapChain1;

typedef UINT DXGI_USAGE;
// The shift gives 1 << 5, that is 0x20; it goes into BufferUsage of the swap chain description.
#define DXGI_USAGE_RENDER_TARGET_OUTPUT (1u << (1 + 4))

// A flag for MakeWindowAssociation, value 2: DXGI then leaves Alt+Enter to the application instead
// of switching to full screen itself.
#define DXGI_MWA_NO_ALT_ENTER (1u << 1)
// Passed to Present, and valid only with a sync interval of 0 on a swap chain that was made with
// DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING.
#define DXGI_PRESENT_ALLOW_TEARING 0x00000200u

// Bits of DXGI_ADAPTER_DESC1::Flags, to be tested with a mask and not compared for equality: a
// value of 3 would be both remote and software.
enum DXGI_ADAPTER_FLAG {
    DXGI_ADAPTER_FLAG_NONE = 0,
    DXGI_ADAPTER_FLAG_REMOTE = 1,
    DXGI_ADAPTER_FLAG_SOFTWARE = 2,
};

// STRETCH is 0, so a zero-initialised description asks for stretching, not for NONE.
enum DXGI_SCALING { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 };

// The gap at 2 is part of the numbering, so the values are written out. Direct3D 12 accepts only
// the two flip effects, which need at least two buffers and no multisampling; a zero-initialised
// description would ask for DISCARD, which is not one of them.
enum DXGI_SWAP_EFFECT {
    DXGI_SWAP_EFFECT_DISCARD = 0,
    DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
    DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
    DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

// Whether a mode other than UNSPECIFIED or IGNORE is accepted depends on the kind of swap chain;
// window swap chains made with CreateSwapChainForHwnd do not take PREMULTIPLIED.
enum DXGI_ALPHA_MODE {
    DXGI_ALPHA_MODE_UNSPECIFIED = 0,
    DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
    DXGI_ALPHA_MODE_STRAIGHT = 2,
    DXGI_ALPHA_MODE_IGNORE = 3,
};

// Bits that are combined in DXGI_SWAP_CHAIN_DESC1::Flags; tearing together with the waitable
// object gives 2048 + 64 = 2112. ResizeBuffers takes the flags again, and the same ones have to be
// passed there, since these two cannot be switched on or off by a resize.
enum DXGI_SWAP_CHAIN_FLAG {
    DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2,
    // Needed for GetFrameLatencyWaitableObject and SetMaximumFrameLatency of IDXGISwapChain2 to
    // work.
    DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 64,
    // Only to be set after CheckFeatureSupport has reported tearing support.
    DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 2048,
};

// Selects what CheckFeatureSupport writes: for this value the data is one BOOL, and the size
// argument must be sizeof(BOOL).
enum DXGI_FEATURE { DXGI_FEATURE_PRESENT_ALLOW_TEARING = 0 };

// Defined, not merely declared, because SetRotation takes it by value and an enum without a fixed
// underlying type has no forward declaration in standard C++. One enumerator is enough to hold the
// slot.
enum DXGI_MODE_ROTATION { DXGI_MODE_ROTATION_UNSPECIFIED = 0 };

// Filled in by IDXGIAdapter::GetDesc through a pointer, so field order and types are fixed by
// DXGI. It has no flags; telling a software adapter apart takes GetDesc1.
struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

// Repeats the fields of DXGI_ADAPTER_DESC in the same order and adds Flags at the end. The two are
// unrelated types to the compiler, so a change to one has to be made in both.
struct DXGI_ADAPTER_DESC1 {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    // Identifies the adapter on this system until restart; it can be compared with the LUID a
    // Direct3D 12 device reports, or given to EnumAdapterByLuid.
    LUID AdapterLuid;
    // Takes DXGI_ADAPTER_FLAG bits.
    UINT Flags;
};

// Read by the swap chain creation calls and written by GetDesc1, by offset in both cases, so the
// fields cannot be reordered.
struct DXGI_SWAP_CHAIN_DESC1 {
    // A width or height of 0 makes CreateSwapChainForHwnd take the size from the window's client
    // area.
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    // Count must be 1 with the flip effects; zero-initialising the structure leaves it at 0, which
    // is not a valid count.
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    // Counts all buffers of the chain; the flip effects accept 2 to 16.
    UINT BufferCount;
    DXGI_SCALING Scaling;
    DXGI_SWAP_EFFECT SwapEffect;
    DXGI_ALPHA_MODE AlphaMode;
    // Takes DXGI_SWAP_CHAIN_FLAG bits, not the present flags.
    UINT Flags;
};

// Slots 3 to 6, after the three of IUnknown. Adapters, factories and swap chains all build on this
// table, so a change here moves the methods of each of them.
MIDL_INTERFACE("aec22fb8-76f3-4639-9be0-28eb43a67a2e")
IDXGIObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) = 0;
};

// Adds GetDevice as slot 7, which puts the first method of IDXGISwapChain at slot 8. Factories and
// adapters derive from IDXGIObject directly, so theirs begin at 7.
MIDL_INTERFACE("3d3e0379-f9de-4d58-bb6c-18d62992f1a6")
IDXGIDeviceSubObject : public IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) = 0;
};

// Named only for IDXGIAdapter::CheckInterfaceSupport, which reports the driver version for it.
MIDL_INTERFACE("54ec77fa-1377-44e6-8c32-88fd5f44c84c")
IDXGIDevice : public IDXGIObject {};

// CheckInterfaceSupport returns the driver version as four 16-bit parts packed into one 64-bit
// value, highest part first.
MIDL_INTERFACE("2411e7e1-12ac-4ccf-bd14-9798e8534dc0")
IDXGIAdapter : public IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) = 0;
};

// GetDesc1 is slot 10, after the three adapter methods at 7 to 9.
MIDL_INTERFACE("29038f61-3839-4626-91fd-086879011a05")
IDXGIAdapter1 : public IDXGIAdapter {
    virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) = 0;
};

// Present is slot 8 and GetLastPresentCount slot 17. References to the buffers got from GetBuffer
// must be released, and the GPU done with them, before ResizeBuffers, or the resize fails. There a
// buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the present values, while a width or height of 0
// takes the window's size.
MIDL_INTERFACE("310d36a0-d2e7-4c0a-aa04-6a9d23b8886a")
IDXGISwapChain : public IDXGIDeviceSubObject {
    virtual HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL Fullscreen, IDXGIOutput* pTarget) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* pFullscreen, IDXGIOutput** ppTarget) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat,
                                                    UINT SwapChainFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* pNewTargetParameters) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** ppOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* pLastPresentCount) = 0;
};

// The type the creation calls of IDXGIFactory2 return; later versions are obtained from it with
// QueryInterface. Its eleven methods take slots 18 to 28.
MIDL_INTERFACE("790a45f7-0d42-4876-983a-0a55cfe6f4aa")
IDXGISwapChain1 : public IDXGISwapChain {
    virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags,
                                               const DXGI_PRESENT_PARAMETERS* pPresentParameters) = 0;
    virtual BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** ppRestrictToOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* pColor) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* pColor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* pRotation) = 0;
};

// The handle from GetFrameLatencyWaitableObject belongs to the caller, who closes it. Waiting on
// it before starting a frame keeps the queued frames within the maximum latency.
MIDL_INTERFACE("a8be2ac4-199f-4946-b331-79599fb98de7")
IDXGISwapChain2 : public IDXGISwapChain1 {
    virtual HRESULT STDMETHODCALLTYPE SetSourceSize(UINT Width, UINT Height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* pWidth, UINT* pHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* pMaxLatency) = 0;
    virtual HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F* pMatrix) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F* pMatrix) = 0;
};

// With the flip effects the buffer to draw into is the one GetCurrentBackBufferIndex names. It has
// to be asked again after a Present or a resize, and not counted by hand, because a resize can
// restart it.
MIDL_INTERFACE("94d99bdb-f1f8-4ab0-b236-7da0170edab1")
IDXGISwapChain3 : public IDXGISwapChain2 {
    virtual UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE ColorSpace,
                                                             UINT* pColorSpaceSupport) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE ColorSpace) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT Format,
                                                     UINT SwapChainFlags, const UINT* pCreationNodeMask,
                                                     IUnknown* const* ppPresentQueue) = 0;
};

// EnumAdapters is slot 7. MakeWindowAssociation takes effect only on the factory that made the
// window's swap chain, which GetParent of the swap chain returns.
MIDL_INTERFACE("7b7166ec-21c7-44ae-b21a-c9ae321ae369")
IDXGIFactory : public IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) = 0;
    virtual HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND WindowHandle, UINT Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* pWindowHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc,
                                                      IDXGISwapChain** ppSwapChain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(void* Module, IDXGIAdapter** ppAdapter) = 0;
};

// EnumAdapters1 is called with indices from 0 upwards until it returns DXGI_ERROR_NOT_FOUND; each
// adapter returned holds a reference to release. The list is a snapshot: once IsCurrent is false,
// a new factory is needed to see the changed adapters.
MIDL_INTERFACE("770aae78-f26f-4dba-a829-253c83d1b387")
IDXGIFactory1 : public IDXGIFactory {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
    virtual BOOL STDMETHODCALLTYPE IsCurrent() = 0;
};

// With Direct3D 12, pDevice in the creation calls is the command queue that will present, not the
// device. The stereo and occlusion methods have to stay, as they hold the slots between
// GetSharedResourceAdapterLuid at 17 and CreateSwapChainForComposition at 24.
MIDL_INTERFACE("50c83a1c-e072-4c48-87b0-3630fa36a6d0")
IDXGIFactory2 : public IDXGIFactory1 {
    virtual BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd,
                                                             const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                             const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                                             IDXGIOutput* pRestrictToOutput,
                                                             IDXGISwapChain1** ppSwapChain) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* pDevice, IUnknown* pWindow,
                                                                   const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                                   IDXGIOutput* pRestrictToOutput,
                                                                   IDXGISwapChain1** ppSwapChain) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE hResource, LUID* pLuid) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE hEvent, DWORD* pdwCookie) = 0;
    virtual void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND WindowHandle, UINT wMsg,
                                                                    DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE hEvent, DWORD* pdwCookie) = 0;
    virtual void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* pDevice,
                                                                    const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                                                    IDXGIOutput* pRestrictToOutput,
                                                                    IDXGISwapChain1** ppSwapChain) = 0;
};

// Its single method is slot 25, which the interfaces below count on.
MIDL_INTERFACE("25483823-cd46-4c7d-86ca-47aa95b837bd")
IDXGIFactory3 : public IDXGIFactory2 {
    virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};

// EnumAdapterByLuid finds the adapter behind an existing device from its LUID; EnumWarpAdapter
// gives the software rasteriser, which can serve where no hardware adapter fits.
MIDL_INTERFACE("1bc6ea02-ef36-464f-bf0c-21ca39e5168a")
IDXGIFactory4 : public IDXGIFactory3 {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID AdapterLuid, REFIID riid, void** ppvAdapter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** ppvAdapter) = 0;
};

// An older system may not offer this interface. A failed query for it is then to be read as no
// tearing support, not as an error of the factory.
MIDL_INTERFACE("7632e1f5-ee65-4dca-87fd-84cd75f8838d")
IDXGIFactory5 : public IDXGIFactory4 {
    virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE Feature, void* pFeatureSupportData,
                                                          UINT FeatureSupportDataSize) = 0;
};

// Each line repeats the id of a definition above in split form, and the two must stay equal:
// aec22fb8-76f3-4639-9be0-28eb43a67a2e becomes one 32-bit number, two 16-bit numbers and the bytes
// 0x9b, 0xe0, 0x28 to 0x2e. A wrong digit still compiles, but QueryInterface would then fail or
// return an object with a different table. A new interface needs its line here as well.
__CRT_UUID_DECL(IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e)
__CRT_UUID_DECL(IDXGIDeviceSubObject, 0x3d3e0379, 0xf9de, 0x4d58, 0xbb, 0x6c, 0x18, 0xd6, 0x29, 0x92, 0xf1, 0xa6)
__CRT_UUID_DECL(IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c)
__CRT_UUID_DECL(IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0)
__CRT_UUID_DECL(IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05)
__CRT_UUID_DECL(IDXGISwapChain, 0x310d36a0, 0xd2e7, 0x4c0a, 0xaa, 0x04, 0x6a, 0x9d, 0x23, 0xb8, 0x88, 0x6a)
__CRT_UUID_DECL(IDXGISwapChain1, 0x790a45f7, 0x0d42, 0x4876, 0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa)
__CRT_UUID_DECL(IDXGISwapChain2, 0xa8be2ac4, 0x199f, 0x4946, 0xb3, 0x31, 0x79, 0x59, 0x9f, 0xb9, 0x8d, 0xe7)
__CRT_UUID_DECL(IDXGISwapChain3, 0x94d99bdb, 0xf1f8, 0x4ab0, 0xb2, 0x36, 0x7d, 0xa0, 0x17, 0x0e, 0xda, 0xb1)
__CRT_UUID_DECL(IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69)
__CRT_UUID_DECL(IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87)
__CRT_UUID_DECL(IDXGIFactory2, 0x50c83a1c, 0xe072, 0x4c48, 0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0)
__CRT_UUID_DECL(IDXGIFactory3, 0x25483823, 0xcd46, 0x4c7d, 0x86, 0xca, 0x47, 0xaa, 0x95, 0xb8, 0x37, 0xbd)
__CRT_UUID_DECL(IDXGIFactory4, 0x1bc6ea02, 0xef36, 0x464f, 0xbf, 0x0c, 0x21, 0xca, 0x39, 0xe5, 0x16, 0x8a)
__CRT_UUID_DECL(IDXGIFactory5, 0x7632e1f5, 0xee65, 0x4dca, 0x87, 0xfd, 0x84, 0xcd, 0x75, 0xf8, 0x83, 0x8d)

// The entry point of dxgi.dll.
typedef HRESULT(WINAPI* PFN_CREATE_DXGI_FACTORY2)(UINT Flags, REFIID riid, void** ppFactory);
