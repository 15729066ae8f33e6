#pragma once
// What ImGui's Direct3D 12 back end (Debian's imgui_impl_dx12.cpp, built as it ships) takes
// from Win32 and from the legacy HLSL compiler, for a build whose platform has neither: the
// module calls find the Direct3D 12 root-signature serialiser and D3DCompile the compiler
// that the inspector hands over (setImGuiDx12Platform); events are the auto-reset events
// fences signal (eventfd descriptors). Forced into that one source file.

#include <grael/d3d12_platform.h>

#include <string.h>

typedef void* HINSTANCE;
typedef void (*FARPROC)();
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
#define ZeroMemory(destination, length) memset((destination), 0, (length))

HINSTANCE GetModuleHandleA(const char* name);
HINSTANCE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HINSTANCE module, const char* name);
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
