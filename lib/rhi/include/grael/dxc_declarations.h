/*
 * Mirrors the binary interface of the DXC library so that shaders can be compiled and linked
 * without its own header. DxcCreateInstance takes a class id and an interface id and gives back a
 * compiler, linker or utility object; source goes in as a blob, and an operation result comes out,
 * holding a status, an output blob and an error blob. Calls go through virtual tables, so a method
 * is found by its position, not its name: adding, removing or reordering one shifts each later
 * call to a wrong function.
 */
#pragma once
// The DXC compiler interfaces the shader pipeline calls, for platforms whose headers do not
// declare them: class and interface ids and method order are DXC's own, so a build with the
// compiler's SDK takes <dxcapi.h> in place of this file. Methods never called keep their
// slot with opaque argument types. Include through grael/d3d12_platform.h.

#include <wsl/winadapter.h>

// Incomplete types are enough here because the signatures below use them only through pointers;
// code that includes this header can pass such a pointer on or pass null, but cannot look inside.
struct IStream;
struct IDxcIncludeHandler;
struct IDxcBlobUtf8;
struct IDxcBlobWide;
struct IDxcCompilerArgs;
struct DxcBuffer;

struct DxcDefine {
    LPCWSTR Name;
    // May be null, which defines the name without a value.
    LPCWSTR Value;
};

// IUnknown fills table slots 0 to 2, so GetBufferPointer is slot 3 and GetBufferSize slot 4. The
// pointer belongs to the blob and is valid only while a reference to the blob is held.
MIDL_INTERFACE("8BA5FB08-5195-40e2-AC58-0D989C3A0102")
IDxcBlob : public IUnknown {
    virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// Continues the table of IDxcBlob, so GetEncoding is slot 5 and a pointer of this type can be
// passed wherever a plain blob is expected, as with Compile's source.
MIDL_INTERFACE("7241d424-2646-4191-97c0-98e96e42fc68")
IDxcBlobEncoding : public IDxcBlob {
    virtual HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* pKnown, UINT32* pCodePage) = 0;
};

// Two failures have to be told apart: the HRESULT of GetStatus itself says whether the query
// worked, while the value written to pStatus says whether the compile or link did. Blobs handed
// out carry a reference that the caller releases.
MIDL_INTERFACE("CEDB484A-D4E9-445A-B991-CA21CA157DC2")
IDxcOperationResult : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* pStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** ppResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** ppErrors) = 0;
};

// A successful return from Compile means that a result object was made, not that the shader
// compiled; that is read from the result's GetStatus. The array arguments travel with separate
// counts, which must match them.
MIDL_INTERFACE("8c210bf3-011f-4422-8d70-6f9acb8db617")
IDxcCompiler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR pEntryPoint,
                                              LPCWSTR pTargetProfile, LPCWSTR* pArguments, UINT32 argCount,
                                              const DxcDefine* pDefines, UINT32 defineCount,
                                              IDxcIncludeHandler* pIncludeHandler, IDxcOperationResult** ppResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Preprocess(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR* pArguments,
                                                 UINT32 argCount, const DxcDefine* pDefines, UINT32 defineCount,
                                                 IDxcIncludeHandler* pIncludeHandler,
                                                 IDxcOperationResult** ppResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disassemble(IDxcBlob* pSource, IDxcBlobEncoding** ppDisassembly) = 0;
};

// Libraries are registered under a name first, and Link then refers to them by those names, so
// RegisterLibrary has to come before the Link that uses it.
MIDL_INTERFACE("F1B5BE2A-62DD-4327-A1C2-42AC1E1E78E6")
IDxcLinker : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR pLibName, IDxcBlob* pLib) = 0;
    virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR pEntryName, LPCWSTR pTargetProfile, const LPCWSTR* pLibNames,
                                           UINT32 libCount, const LPCWSTR* pArguments, UINT32 argCount,
                                           IDxcOperationResult** ppResult) = 0;
};

// CreateBlobFromPinned refers to the caller's memory, which must outlive the blob, whereas
// CreateBlob copies it. The unused methods cannot be dropped: CreateDefaultIncludeHandler, for
// one, is slot 9 only because six methods stand before it.
MIDL_INTERFACE("4605C4CB-2019-492A-ADA4-65F20BB7D67F")
IDxcUtils : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* pBlob, UINT32 offset, UINT32 length,
                                                         IDxcBlob** ppResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID pData, UINT32 size, UINT32 codePage,
                                                           IDxcBlobEncoding** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveToBlob(LPCVOID pData, IUnknown* pIMalloc, UINT32 size, UINT32 codePage,
                                                 IDxcBlobEncoding** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBlob(LPCVOID pData, UINT32 size, UINT32 codePage,
                                                 IDxcBlobEncoding** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFile(LPCWSTR pFileName, UINT32* pCodePage,
                                               IDxcBlobEncoding** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateReadOnlyStreamFromBlob(IDxcBlob* pBlob, IStream** ppStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDefaultIncludeHandler(IDxcIncludeHandler** ppResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobAsUtf8(IDxcBlob* pBlob, IDxcBlobUtf8** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobAsWide(IDxcBlob* pBlob, IDxcBlobWide** pBlobEncoding) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDxilContainerPart(const DxcBuffer* pShader, UINT32 DxcPart,
                                                           void** ppPartData, UINT32* pPartSizeInBytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateReflection(const DxcBuffer* pData, REFIID iid, void** ppvReflection) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildArguments(LPCWSTR pSourceName, LPCWSTR pEntryPoint,
                                                     LPCWSTR pTargetProfile, LPCWSTR* pArguments, UINT32 argCount,
                                                     const DxcDefine* pDefines, UINT32 defineCount,
                                                     IDxcCompilerArgs** ppArgs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPDBContents(IDxcBlob* pPDBBlob, IDxcBlob** ppHash,
                                                     IDxcBlob** ppContainer) = 0;
};

// Ties each id to its type for __uuidof, and so must follow the definitions. The id is written a
// second time here and has to agree with the string above: in 8BA5FB08-5195-40e2-AC58-0D989C3A0102
// the first three groups stay whole numbers, while AC58 and the last group are split into the
// eight bytes 0xAC, 0x58, 0x0D and so on.
__CRT_UUID_DECL(IDxcBlob, 0x8BA5FB08, 0x5195, 0x40e2, 0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02)
__CRT_UUID_DECL(IDxcBlobEncoding, 0x7241d424, 0x2646, 0x4191, 0x97, 0xc0, 0x98, 0xe9, 0x6e, 0x42, 0xfc, 0x68)
__CRT_UUID_DECL(IDxcOperationResult, 0xCEDB484A, 0xD4E9, 0x445A, 0xB9, 0x91, 0xCA, 0x21, 0xCA, 0x15, 0x7D, 0xC2)
__CRT_UUID_DECL(IDxcCompiler, 0x8c210bf3, 0x011f, 0x4422, 0x8d, 0x70, 0x6f, 0x9a, 0xcb, 0x8d, 0xb6, 0x17)
__CRT_UUID_DECL(IDxcLinker, 0xF1B5BE2A, 0x62DD, 0x4327, 0xA1, 0xC2, 0x42, 0xAC, 0x1E, 0x1E, 0x78, 0xE6)
__CRT_UUID_DECL(IDxcUtils, 0x4605C4CB, 0x2019, 0x492A, 0xAD, 0xA4, 0x65, 0xF2, 0x0B, 0xB7, 0xD6, 0x7F)

// The classes DxcCreateInstance makes.
constexpr CLSID CLSID_DxcCompiler = {0x73e22d93, 0xe6ce, 0x47f3, {0xb5, 0xbf, 0xf0, 0x66, 0x4f, 0x39, 0xc1, 0xb0}};
// A class id selects the object to make and is not the id of its interface: this one goes with the
// id of IDxcLinker.
constexpr CLSID CLSID_DxcLinker = {0xef6a8087, 0xb0ea, 0x4d56, {0x9e, 0x45, 0xd0, 0x7e, 0x1a, 0x8b, 0x78, 0x06}};
// Goes with the id of IDxcUtils in the same call.
constexpr CLSID CLSID_DxcUtils = {0x6245d6af, 0x66e0, 0x48fd, {0x80, 0xb4, 0x4d, 0x27, 0x17, 0x96, 0x74, 0x8c}};

// The entry point of dxcompiler.dll.
typedef HRESULT(STDMETHODCALLTYPE* DxcCreateInstanceProc)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
