// The stand-in's entry points, its registries, and root-signature serialisation.
#include "d3d12/standin_objects.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace grael::standin {

namespace {

// The entry points are bare function pointers with no context argument, so they find their
// platform here. The Platform constructed last is the one in force.
Platform* installed = nullptr;

class Debug final : public Object<DefaultD3D12Debug> {
public:
    bool answers(REFIID riid) const override { return isOneOf<ID3D12Debug>(riid); }
    void STDMETHODCALLTYPE EnableDebugLayer() override { Platform::current()->debugLayerEnabled = true; }
};

HRESULT WINAPI getDebugInterface(REFIID riid, void** out) {
    if (!Platform::current()->config.debugInterface) return E_NOINTERFACE;
    auto* debug = new Debug;
    const HRESULT res = debug->QueryInterface(riid, out);
    // Drops the creator's reference. On success the caller's remains; on a refused id this deletes
    // the object.
    debug->Release();
    return res;
}

// The blob is a little record of the description: the stand-in's own format, read back by
// CreateRootSignature and by the tests.
template <typename T>
void put(std::vector<uint8_t>& out, const T& value) {
    // Appends the value's raw bytes, padding included, so T must be trivially copyable and the
    // reader must use the same type.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// Reads what put wrote and advances p only on success. With 3 bytes left, a four-byte value fails
// and p stays where it was.
template <typename T>
bool get(const uint8_t*& p, const uint8_t* end, T* value) {
    if (size_t(end - p) < sizeof(T)) return false;
    // Copied and not cast, since fields may be unaligned: after the magic, the flags and two
    // single bytes, the parameter count starts at offset 10.
    std::memcpy(value, p, sizeof(T));
    p += sizeof(T);
    return true;
}

constexpr uint32_t kBlobMagic = 0x53525453; // "STRS"

// Writes header, parameters and samplers in the order parseRootSignature reads them, so the two
// must change together. An empty signature takes 14 + 4 = 18 bytes.
HRESULT WINAPI serializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* versioned,
                                               ID3DBlob** blob, ID3DBlob** errors) {
    auto fail = [&](const char* message) {
        if (errors != nullptr) {
            auto* e = new Blob;
            // The extra byte keeps the terminating zero, so the buffer reads as a C string.
            e->bytes.assign(message, message + std::strlen(message) + 1);
            *errors = e;
        }
        return E_INVALIDARG;
    };
    if (versioned->Version != D3D_ROOT_SIGNATURE_VERSION_1_0) return fail("Only version 1.0 is modelled.");
    const D3D12_ROOT_SIGNATURE_DESC& d = versioned->Desc_1_0;
    std::vector<uint8_t> out;
    put(out, kBlobMagic);
    put(out, d.Flags);
    // The count alone cannot tell a null array from a non-null one without elements.
    put(out, uint8_t(d.pParameters == nullptr));
    put(out, uint8_t(d.pStaticSamplers == nullptr));
    put(out, d.NumParameters);
    for (UINT i = 0; i < d.NumParameters; i++) {
        const D3D12_ROOT_PARAMETER& p = d.pParameters[i];
        put(out, p.ParameterType);
        put(out, p.ShaderVisibility);
        // The type just written decides what follows, and the parser branches on it too. A table
        // with two 20-byte ranges takes 4 + 4 + 4 + 40 = 52 bytes.
        switch (p.ParameterType) {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
            if (p.DescriptorTable.NumDescriptorRanges == 0) return fail("A descriptor table has no ranges.");
            put(out, p.DescriptorTable.NumDescriptorRanges);
            for (UINT r = 0; r < p.DescriptorTable.NumDescriptorRanges; r++) put(out, p.DescriptorTable.pDescriptorRanges[r]);
            break;
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS: put(out, p.Constants); break;
        default: put(out, p.Descriptor); break;
        }
    }
    put(out, d.NumStaticSamplers);
    for (UINT i = 0; i < d.NumStaticSamplers; i++) put(out, d.pStaticSamplers[i]);
    // Made only after the last check, so a failure leaves *blob untouched. The caller takes over
    // the first reference.
    auto* b = new Blob;
    b->bytes = std::move(out);
    *blob = b;
    if (errors != nullptr) *errors = nullptr;
    return S_OK;
}

HRESULT WINAPI serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                      ID3DBlob** blob, ID3DBlob** errors) {
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned = {};
    versioned.Version = version;
    versioned.Desc_1_0 = *desc;
    return serializeVersionedRootSignature(&versioned, blob, errors);
}

// The legacy compiler: the code is the source's bytes; a source with "#error" fails.
HRESULT legacyCompile(LPCVOID source, SIZE_T size, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR,
                      UINT, UINT, ID3DBlob** code, ID3DBlob** errors) {
    const auto* bytes = static_cast<const uint8_t*>(source);
    // Built from size, so the source needs no terminator. The search below is on plain text and
    // also finds the directive in a comment or a disabled branch.
    const std::string text(bytes, bytes + size);
    if (errors != nullptr) *errors = nullptr;
    if (text.find("#error") != std::string::npos) return E_FAIL;
    auto* blob = new Blob;
    blob->bytes.assign(bytes, bytes + size);
    *code = blob;
    return S_OK;
}

} // namespace

bool parseRootSignature(const void* data, SIZE_T size, RootSignatureRecord* record) {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint8_t* end = p + size;
    uint32_t magic = 0;
    uint8_t nullParameters = 0, nullSamplers = 0;
    UINT count = 0;
    // Evaluation stops at the first failed read, so a blob with another magic is turned down
    // before its other fields are read.
    if (!get(p, end, &magic) || magic != kBlobMagic || !get(p, end, &record->flags) || !get(p, end, &nullParameters) ||
        !get(p, end, &nullSamplers) || !get(p, end, &count)) {
        return false;
    }
    record->nullParameters = nullParameters != 0;
    record->nullStaticSamplers = nullSamplers != 0;
    for (UINT i = 0; i < count; i++) {
        RootSignatureRecord::Parameter parameter;
        if (!get(p, end, &parameter.type) || !get(p, end, &parameter.visibility)) return false;
        if (parameter.type == D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
            UINT ranges = 0;
            if (!get(p, end, &ranges)) return false;
            parameter.ranges.resize(ranges);
            for (auto& r : parameter.ranges) {
                if (!get(p, end, &r)) return false;
            }
        } else if (parameter.type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS) {
            if (!get(p, end, &parameter.constants)) return false;
        } else if (!get(p, end, &parameter.descriptor)) {
            return false;
        }
        record->parameters.push_back(std::move(parameter));
    }
    if (!get(p, end, &count)) return false;
    record->staticSamplers.resize(count);
    for (auto& s : record->staticSamplers) {
        if (!get(p, end, &s)) return false;
    }
    // Success needs the data used up exactly; leftover bytes make the blob invalid.
    return p == end;
}

void signalEvent(HANDLE event) {
    const uint64_t one = 1;
    // An eventfd takes an eight-byte integer and adds it to its counter. The handle's value is the
    // descriptor number itself, so descriptor 0 looks like a null handle and is skipped.
    if (event != nullptr) (void)!write(int(reinterpret_cast<intptr_t>(event)), &one, sizeof(one));
}

Platform::Platform(PlatformConfig platformConfig) : config(std::move(platformConfig)), registry(new Registry) {
    installed = this;
}

Platform::~Platform() {
    // Reports that no test took are printed here, or they would vanish with the platform.
    for (const std::string& r : takeReports()) std::fprintf(stderr, "stand-in report left unread: %s\n", r.c_str());
    // If a newer platform has taken over, it stays installed.
    if (installed == this) installed = nullptr;
}

Platform* Platform::current() { return installed; }

D3D12EntryPoints Platform::entryPoints() const {
    D3D12EntryPoints e;
    e.createDXGIFactory2 = &createFactory;
    e.createDevice = &createDevice;
    e.serializeVersionedRootSignature = &serializeVersionedRootSignature;
    e.getDebugInterface = &getDebugInterface;
    e.serializeRootSignature = &serializeRootSignature;
    e.legacyCompile = &legacyCompile;
    return e;
}

std::vector<std::string> Platform::takeReports() {
    std::lock_guard lock(reportMutex);
    return std::exchange(reports, {});
}

void Platform::report(std::string message) {
    std::lock_guard lock(reportMutex);
    reports.push_back(std::move(message));
}

DescriptorRecord Platform::descriptorAt(SIZE_T cpuHandle) const {
    UINT index = 0;
    // heapOf locks registry->mutex itself, so it has to run before the lock below is taken.
    DescriptorHeap* heap = registry->heapOf(cpuHandle, &index);
    if (heap == nullptr) return {};
    std::lock_guard lock(registry->mutex);
    const auto it = heap->slots.find(index);
    return it != heap->slots.end() ? it->second : DescriptorRecord{};
}

RootSignatureRecord Platform::rootSignatureOf(ID3D12RootSignature* signature) {
    return signature != nullptr ? static_cast<RootSignature*>(signature)->record : RootSignatureRecord{};
}

D3D12_RESOURCE_STATES Platform::stateOf(ID3D12Resource* resource) { return static_cast<Resource*>(resource)->state; }

D3D12_HEAP_FLAGS Platform::heapFlagsOf(ID3D12Resource* resource) {
    auto* r = static_cast<Resource*>(resource);
    // A committed resource reports no flags, whatever its heapFlags field holds.
    return r->placed ? r->heapFlags : D3D12_HEAP_FLAG_NONE;
}

bool Platform::isPlaced(ID3D12Resource* resource) { return static_cast<Resource*>(resource)->placed; }

D3D12_GRAPHICS_PIPELINE_STATE_DESC Platform::graphicsDescOf(ID3D12PipelineState* pipeline) {
    return static_cast<PipelineState*>(pipeline)->graphics;
}

D3D12_GPU_VIRTUAL_ADDRESS Platform::Registry::reserveAddress(uint64_t size) {
    std::lock_guard lock(mutex);
    const D3D12_GPU_VIRTUAL_ADDRESS address = nextAddress;
    // Rounds up to 64 KiB. A size of 100 takes 0x10000, and the gap makes the next address 0x20000
    // higher; a size of 0 still moves on by the gap.
    nextAddress += (size + 0xFFFF) & ~uint64_t(0xFFFF);
    nextAddress += 0x10000; // a gap, so that an address past an end belongs to nothing
    return address;
}

Resource* Platform::Registry::resourceAt(D3D12_GPU_VIRTUAL_ADDRESS address) {
    std::lock_guard lock(mutex);
    // Finds the first start above the address; the entry before it has the greatest start that is
    // not above it.
    auto it = resourcesByAddress.upper_bound(address);
    if (it == resourcesByAddress.begin()) return nullptr;
    --it;
    Resource* r = it->second;
    // For a resource of 100 bytes, offset 99 is inside and offset 100 is not.
    return address < r->address + r->size ? r : nullptr;
}

DescriptorHeap* Platform::Registry::heapOf(SIZE_T cpuHandle, UINT* index) {
    std::lock_guard lock(mutex);
    auto it = heapsByCpuStart.upper_bound(cpuHandle);
    if (it == heapsByCpuStart.begin()) return nullptr;
    --it;
    DescriptorHeap* heap = it->second;
    const SIZE_T offset = cpuHandle - heap->cpuStart;
    // The handle must fall exactly on a slot of this heap. With 4 descriptors, offsets 0, 32, 64
    // and 96 pass, while 40 and 128 fail and leave *index unchanged.
    if (offset % DescriptorHeap::kIncrement != 0 || offset / DescriptorHeap::kIncrement >= heap->desc.NumDescriptors) {
        return nullptr;
    }
    *index = UINT(offset / DescriptorHeap::kIncrement);
    return heap;
}

} // namespace grael::standin
