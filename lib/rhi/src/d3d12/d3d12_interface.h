/*
 * Declares the root object of the Direct3D 12 back end: it creates the devices and lends out its
 * adapter names and capabilities by reference, so those references last no longer than the object.
 */
#pragma once

#include <grael/d3d12_interface.h>

#include "d3d12/d3d12_common.h"

#include <string>
#include <vector>

namespace grael {

// The DXGI factory, the names of the hardware adapters, and whether presents may tear.
class D3D12Interface : public RenderInterface {
public:
    D3D12Interface(const D3D12InterfaceOptions& options, const D3D12EntryPoints& entryPoints);
    ~D3D12Interface() override;

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    IDXGIFactory4* dxgiFactory = nullptr;
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    bool tearingSupported = false;
    // Pipeline layouts call the root signature serialiser through this member, by way of their
    // device.
    D3D12EntryPoints entryPoints;
};

} // namespace grael
