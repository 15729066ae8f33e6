/*
 * Declares an in-process Direct3D 12 for tests, whose objects are reference-counted C++ classes
 * that keep their state in fields. Device methods create the objects. A CommandList stores its
 * commands as closures, and a CommandQueue holds operations that Registry::pump runs when they are
 * ready, with an Execution as the state the commands see. GPU addresses and descriptor handles are
 * numbers, which the Registry turns back into resources and heap slots. Two locks guard the shared
 * state: queueMutex for queue work and mutex for the lookup maps. The lookups take mutex
 * themselves, so a caller must not hold it already.
 */
#pragma once
// The stand-in's objects, shared by its files. Test code reads them through Platform.

#include "d3d12/standin.h"
#include "d3d12/standin_defaults.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>

// Not among the packaged interface ids; the same as DXC's blob.
__CRT_UUID_DECL(ID3D10Blob, 0x8BA5FB08, 0x5195, 0x40e2, 0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02)

namespace grael::standin {

// IUnknown for every stand-in object: a reference count and the interface ids it answers.
template <typename Base>
class Object : public Base {
public:
    // Release deletes through this type, so the destructor is virtual to reach the derived class
    // and free its members.
    virtual ~Object() = default;
    // The decision rests on answers(), so a derived class states its ids there and inherits the
    // rest. A refused id sets *out to null and leaves the count alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (!answers(riid)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The caller gets a reference of its own and must give it back with Release. One pointer
        // serves each id that answers() accepts, because those interfaces form a single chain of
        // inheritance ending in Base.
        this->AddRef();
        *out = static_cast<Base*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decrement's own result is kept: another thread may change the count before a second
        // read, and after the delete the member is gone.
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    // The interface ids of Base and of its bases.
    virtual bool answers(REFIID riid) const = 0;
    ULONG referenceCount() const { return references; }

private:
    // Starts at one, the creator's own reference. Code that hands a new object out through
    // QueryInterface goes from 1 to 2 and back to 1 with its own Release. If the id is refused,
    // that same Release reaches 0 and deletes the object.
    std::atomic<ULONG> references{1};
};

// A GUID is 16 bytes without padding, so comparing the raw memory compares the ids.
inline bool same(REFIID a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
// IUnknown is the first operand of the fold, so it is accepted whatever the list holds, and the
// checks stop at the first match. An interface left out of the list is refused even though the
// object derives from it.
template <typename... Interfaces>
bool isOneOf(REFIID riid) {
    return (same(riid, __uuidof(IUnknown)) || ... || same(riid, __uuidof(Interfaces)));
}

class Device;

// Zeroed memory whose pages the system maps when they are first touched: heaps are large.
struct FreeMemory {
    // The memory comes from calloc, so it has to go back through free; the default deleter of
    // unique_ptr would use delete[].
    void operator()(uint8_t* p) const { std::free(p); }
};
using Memory = std::unique_ptr<uint8_t[], FreeMemory>;
// A request for zero bytes takes one, because calloc may return null for zero. A null result
// therefore means that the allocation failed.
inline Memory zeroedMemory(size_t size) { return Memory(static_cast<uint8_t*>(std::calloc(size != 0 ? size : 1, 1))); }

// Bytes per element of a format, or per 4x4 block; 0 for formats the stand-in does not model.
uint32_t formatBytes(DXGI_FORMAT format, bool* blocks);

// A buffer or texture with real bytes behind it. A committed resource owns them and a placed one
// points into its Heap; bytes() hides the difference. Registry::resourceAt finds a resource by
// address and size, so the address must match its key in resourcesByAddress while it is
// registered.
class Resource final : public Object<DefaultD3D12Resource> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12Resource>(riid);
    }
    // The Registry keeps plain pointers to resources, so an entry has to go before its resource
    // does.
    ~Resource() override;
    HRESULT STDMETHODCALLTYPE Map(UINT Subresource, const D3D12_RANGE* pReadRange, void** ppData) override;
    // Nothing to undo: the bytes are ordinary process memory, and writes to them need no flush.
    void STDMETHODCALLTYPE Unmap(UINT Subresource, const D3D12_RANGE* pWrittenRange) override {}
    D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc; }
    D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return address; }
    // Copies the characters, so the caller's buffer need not outlive the call. Name must point at
    // a terminated string.
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override {
        name = Name;
        return S_OK;
    }

    bool isBuffer() const { return desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
    // A set memory pointer wins, so a placed resource reaches its heap's bytes. Otherwise this is
    // the owned block, or null when nothing was allocated.
    uint8_t* bytes() { return memory != nullptr ? memory : owned.get(); }
    // Where subresource i starts, its row pitch and rows, texture layouts being tight.
    uint64_t subresourceOffset(UINT index) const;
    // Buffer footprints in Direct3D 12 align rows to 256 bytes, so a copy between one and this
    // tight layout has to go row by row: 100 texels of 4 bytes take 400 bytes here and 512 there.
    uint32_t rowPitch(UINT mip) const;
    uint32_t rowCount(UINT mip) const;
    uint32_t depthOf(UINT mip) const;

    Device* device = nullptr;
    D3D12_RESOURCE_DESC desc = {};
    D3D12_HEAP_PROPERTIES heapProperties = {};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    bool placed = false;
    ID3D12Heap* heap = nullptr; // held by placed resources
    Memory owned;
    uint8_t* memory = nullptr; // into the heap for placed resources
    // Counted from address, with an exclusive end. A size of zero makes resourceAt miss the
    // resource even at its own address.
    uint64_t size = 0;
    // Zero until one is assigned. The registry's addresses start at 0x100000000, so zero lies in
    // no range it reserves.
    D3D12_GPU_VIRTUAL_ADDRESS address = 0;
    // One value stands for the whole resource; there is none per subresource. Platform::stateOf
    // returns it.
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    // Direct3D 12 keeps such resources in the state they were created in, so barriers must not
    // move them.
    bool fixedState = false; // upload and readback heaps
    std::wstring name;
};

// Backing store for placed resources, whose memory pointers lead into this buffer. It has to
// outlive them, which the reference they hold ensures.
class Heap final : public Object<DefaultD3D12Heap> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12Heap>(riid);
    }
    D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc; }
    D3D12_HEAP_DESC desc = {};
    Memory memory;
    D3D12_GPU_VIRTUAL_ADDRESS address = 0;
};

// Descriptors are records in a map instead of bytes at an address. A CPU handle is cpuStart plus a
// multiple of kIncrement, and Registry::heapOf turns it back into the heap and a slot index.
class DescriptorHeap final : public Object<DefaultD3D12DescriptorHeap> {
public:
    // With a step of 32, slot 3 lies at cpuStart + 96, while cpuStart + 100 names no slot.
    static constexpr UINT kIncrement = 32;
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12DescriptorHeap>(riid);
    }
    ~DescriptorHeap() override;
    D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc; }
    D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override { return {cpuStart}; }
    D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override;
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    // Keyed by slot index. Platform::descriptorAt gives a default record for an absent index and
    // reads the map under Registry::mutex, so a writer on another thread needs the same lock.
    std::map<UINT, DescriptorRecord> slots; // the written ones
    // Must equal this heap's key in heapsByCpuStart, because heapOf finds the heap by the key and
    // then subtracts this value.
    SIZE_T cpuStart = 0;
    UINT64 gpuStart = 0;
};

class Fence final : public Object<DefaultD3D12Fence> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12Fence>(riid);
    }
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) override;
    HRESULT STDMETHODCALLTYPE Signal(UINT64 Value) override;
    // Kept apart from Signal: a caller of this one already holds the lock.
    void signal(UINT64 value); // under the platform's queue lock
    // Atomic, so reading it without the queue lock is not a data race. The events list has no such
    // protection of its own.
    std::atomic<UINT64> value{0};
    std::vector<std::pair<UINT64, HANDLE>> events;
};

class QueryHeap final : public Object<DefaultD3D12QueryHeap> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12QueryHeap>(riid);
    }
    std::vector<uint64_t> values;
};

class RootSignature final : public Object<DefaultD3D12RootSignature> {
public:
    // ID3D12Pageable is absent because a Direct3D 12 root signature derives straight from
    // ID3D12DeviceChild. The same holds for command lists.
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12RootSignature>(riid);
    }
    // Holds the parsed parameters, ranges and samplers in its own vectors, so it does not depend
    // on the blob once it is filled.
    RootSignatureRecord record;
};

class PipelineState final : public Object<DefaultD3D12PipelineState> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12PipelineState>(riid);
    }
    bool compute = false;
    // Platform::graphicsDescOf copies this out, so its readers may use the plain values but must
    // not follow the shader or input-layout pointers.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC graphics = {}; // the pointers inside are not kept valid
    ID3D12RootSignature* rootSignature = nullptr;
};

class StateObject final : public Object<DefaultD3D12StateObject> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12StateObject>(riid);
    }
    // ID3D12StateObjectProperties comes from an object of its own that holds this one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    // A map keeps its nodes in place, so an identifier's address survives the insertion of other
    // exports. Resizing the vector itself may move it.
    std::map<std::wstring, std::vector<uint8_t>> identifiers;
    bool additionsAllowed = false;
};

// Serves an interface outside the state object's own chain, which the shared QueryInterface could
// not answer with its single pointer. It has its own reference count and keeps the state object
// alive through owner.
class StateObjectProperties final : public Object<DefaultD3D12StateObjectProperties> {
public:
    // Paired with the Release in the destructor, so the identifiers last at least as long as this
    // object. The state object must not be null.
    explicit StateObjectProperties(StateObject* object) : owner(object) { owner->AddRef(); }
    ~StateObjectProperties() override { owner->Release(); }
    bool answers(REFIID riid) const override { return isOneOf<ID3D12StateObjectProperties>(riid); }
    // The match is exact and case-sensitive, and an unknown export gives null. The result points
    // into the state object's map, so copy the bytes before the last reference to that object
    // goes.
    void* STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR exportName) override {
        auto it = owner->identifiers.find(exportName);
        return it != owner->identifiers.end() ? it->second.data() : nullptr;
    }
    StateObject* owner;
};

// Carries any run of bytes: a serialised root signature, shader code or an error text. Fill bytes
// before handing the blob out, since later growth may move the buffer that GetBufferPointer
// returned.
class Blob final : public Object<DefaultD3D10Blob> {
public:
    bool answers(REFIID riid) const override { return isOneOf<ID3D10Blob>(riid); }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

class CommandList;

// Work a queue carries out in order: a wait, lists, a signal or a present.
struct QueueOperation {
    // The parts are independent and default to nothing, so an operation sets only those of its own
    // kind. A null fence, an empty list or an empty function means that the step is absent.
    ID3D12Fence* waitFence = nullptr;
    UINT64 waitValue = 0;
    // Plain pointers hold no reference by themselves, so a list has to be kept alive by other
    // means until the operation has run.
    std::vector<CommandList*> lists;
    ID3D12Fence* signalFence = nullptr;
    UINT64 signalValue = 0;
    // Calling an empty std::function throws, so it has to be tested first.
    std::function<void()> present;
};

// Submission and execution are separate steps: operations collect in pending, and Registry::pump
// runs what can run. An operation still waiting on its fence holds back those behind it, because
// the order within a queue must be kept.
class CommandQueue final : public Object<DefaultD3D12CommandQueue> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12CommandQueue>(riid);
    }
    ~CommandQueue() override;
    void STDMETHODCALLTYPE ExecuteCommandLists(UINT NumCommandLists, ID3D12CommandList* const* ppCommandLists) override;
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* pFence, UINT64 Value) override;
    HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* pFence, UINT64 Value) override;
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* pFrequency) override;
    D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc; }
    // Taken by value, so a caller can move its vector of lists in without a copy.
    void enqueue(QueueOperation operation);
    Device* device = nullptr;
    D3D12_COMMAND_QUEUE_DESC desc = {};
    std::deque<QueueOperation> pending;
};

class CommandAllocator final : public Object<DefaultD3D12CommandAllocator> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12Pageable, ID3D12CommandAllocator>(riid);
    }
    // Succeeds at any time: recorded commands live in the CommandList, so the allocator has no
    // storage to give back.
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT;
};

// The state a list's commands see while a queue carries them out.
struct Execution {
    // A reference cannot be left unset or changed later, so an Execution is built with its
    // platform and stays with it.
    Platform& platform;
    D3D12_COMMAND_LIST_TYPE queueType;
    std::set<Resource*> touched;
    // In Direct3D 12 a resource implicitly promoted from COMMON to a read state decays to COMMON
    // once the ExecuteCommandLists call has finished, unlike most resources that a barrier moved.
    std::set<Resource*> promotedToRead;
    // CPU handle values, the form Platform::descriptorAt takes, so the views behind them can be
    // looked up.
    std::vector<SIZE_T> renderTargets;
    // Zero lies below the registry's first heap start, 0x7F0000000000, so looking it up gives an
    // empty record.
    SIZE_T depthTarget = 0;
    ID3D12PipelineState* pipeline = nullptr;
    // Graphics and compute have separate root signatures in Direct3D 12; setting one must leave
    // the other as it was.
    ID3D12RootSignature* graphicsSignature = nullptr;
    ID3D12RootSignature* computeSignature = nullptr;
    uint32_t topology = 0;
    uint32_t stencilReference = 0;
    // Checks that the resource is in (or may be promoted to) every state bit of required.
    void use(Resource* resource, D3D12_RESOURCE_STATES required, const char* what);
    void record(std::string name, std::vector<uint64_t> values = {});
};

// Recording and execution are split: the recording methods stand for work done later, when run()
// is given an Execution. A resource's state or contents at recording time may therefore differ
// from what the command finds when it runs.
class CommandList final : public Object<DefaultD3D12GraphicsCommandList4> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12DeviceChild, ID3D12CommandList, ID3D12GraphicsCommandList,
                       ID3D12GraphicsCommandList1, ID3D12GraphicsCommandList2, ID3D12GraphicsCommandList3,
                       ID3D12GraphicsCommandList4>(riid);
    }
    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* pAllocator, ID3D12PipelineState* pInitialState) override;
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation,
                                         UINT StartInstanceLocation) override;
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation,
                                                INT BaseVertexLocation, UINT StartInstanceLocation) override;
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override;
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* pDstBuffer, UINT64 DstOffset, ID3D12Resource* pSrcBuffer,
                                            UINT64 SrcOffset, UINT64 NumBytes) override;
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* pDst, UINT DstX, UINT DstY, UINT DstZ,
                                             const D3D12_TEXTURE_COPY_LOCATION* pSrc, const D3D12_BOX* pSrcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource* pDstResource, ID3D12Resource* pSrcResource) override;
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* pDstResource, UINT DstSubresource,
                                              ID3D12Resource* pSrcResource, UINT SrcSubresource,
                                              DXGI_FORMAT Format) override;
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) override;
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D12_VIEWPORT* pViewports) override;
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D12_RECT* pRects) override;
    void STDMETHODCALLTYPE OMSetStencilRef(UINT StencilRef) override;
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* pPipelineState) override;
    void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER* pBarriers) override;
    void STDMETHODCALLTYPE SetDescriptorHeaps(UINT NumDescriptorHeaps,
                                              ID3D12DescriptorHeap* const* ppDescriptorHeaps) override;
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* pRootSignature) override;
    void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* pRootSignature) override;
    void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT RootParameterIndex,
                                                         D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override;
    void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT RootParameterIndex,
                                                          D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override;
    // Offsets and counts are in 32-bit values, not bytes: four values at offset 2 fill values 2 to
    // 5, which are bytes 8 to 23.
    void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet,
                                                        const void* pSrcData, UINT DestOffsetIn32BitValues) override;
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet,
                                                         const void* pSrcData, UINT DestOffsetIn32BitValues) override;
    void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT RootParameterIndex,
                                                             D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override;
    void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT RootParameterIndex,
                                                             D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override;
    void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT RootParameterIndex,
                                                              D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override;
    void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* pView) override;
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumViews,
                                              const D3D12_VERTEX_BUFFER_VIEW* pViews) override;
    // With RTsSingleHandleToDescriptorRange set, the array holds one handle and the other targets
    // follow it in the heap. Three targets then lie at that handle plus 0, 32 and 64, going by
    // DescriptorHeap::kIncrement.
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumRenderTargetDescriptors,
                                              const D3D12_CPU_DESCRIPTOR_HANDLE* pRenderTargetDescriptors,
                                              BOOL RTsSingleHandleToDescriptorRange,
                                              const D3D12_CPU_DESCRIPTOR_HANDLE* pDepthStencilDescriptor) override;
    void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE DepthStencilView,
                                                 D3D12_CLEAR_FLAGS ClearFlags, FLOAT Depth, UINT8 Stencil,
                                                 UINT NumRects, const D3D12_RECT* pRects) override;
    void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView,
                                                 const FLOAT ColorRGBA[4], UINT NumRects,
                                                 const D3D12_RECT* pRects) override;
    void STDMETHODCALLTYPE DiscardResource(ID3D12Resource* pResource, const D3D12_DISCARD_REGION* pRegion) override;
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override;
    // Timestamps resolve to 8 bytes each, so five of them written at offset 16 fill bytes 16 to
    // 55.
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* pQueryHeap, D3D12_QUERY_TYPE Type, UINT StartIndex,
                                            UINT NumQueries, ID3D12Resource* pDestinationBuffer,
                                            UINT64 AlignedDestinationBufferOffset) override;
    void STDMETHODCALLTYPE SetSamplePositions(UINT NumSamplesPerPixel, UINT NumPixels,
                                              D3D12_SAMPLE_POSITION* pSamplePositions) override;
    void STDMETHODCALLTYPE ResolveSubresourceRegion(ID3D12Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                    UINT DstY, ID3D12Resource* pSrcResource, UINT SrcSubresource,
                                                    D3D12_RECT* pSrcRect, DXGI_FORMAT Format,
                                                    D3D12_RESOLVE_MODE ResolveMode) override;
    void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC* pDesc, UINT NumPostbuildInfoDescs,
        const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC* pPostbuildInfoDescs) override;
    void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject* pStateObject) override;
    void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC* pDesc) override;

    // The changing bindings sit in the Execution and not in the list, so a list can be run again
    // with a fresh one.
    void run(Execution& execution);

    Device* device = nullptr;
    D3D12_COMMAND_LIST_TYPE type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    // False by default, whereas this Direct3D 12 CreateCommandList hands out a list that is open
    // for recording, so creation has to set it.
    bool open = false;
    // A closure runs after the recording call has returned. Arrays such as pBarriers or pRects
    // belong to the caller and may be gone by then, so a closure has to carry copies of what it
    // needs.
    std::vector<std::function<void(Execution&)>> commands;

private:
    void add(std::function<void(Execution&)> command);
};

// Creates the other objects and writes descriptors into heap slots. A new Object starts with one
// reference, so a creation method that hands it out through QueryInterface must also release that
// first one, or the object is not deleted.
class Device final : public Object<DefaultD3D12Device8> {
public:
    bool answers(REFIID riid) const override {
        return isOneOf<ID3D12Object, ID3D12Device, ID3D12Device1, ID3D12Device2, ID3D12Device3, ID3D12Device4,
                       ID3D12Device5, ID3D12Device6, ID3D12Device7, ID3D12Device8>(riid);
    }
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                                 void** ppCommandQueue) override;
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                     void** ppCommandAllocator) override;
    HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* pDesc, REFIID riid,
                                                          void** ppPipelineState) override;
    HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* pDesc, REFIID riid,
                                                         void** ppPipelineState) override;
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                                ID3D12CommandAllocator* pCommandAllocator,
                                                ID3D12PipelineState* pInitialState, REFIID riid,
                                                void** ppCommandList) override;
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature, void* pFeatureSupportData,
                                                  UINT FeatureSupportDataSize) override;
    HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* pDescriptorHeapDesc, REFIID riid,
                                                   void** ppvHeap) override;
    // The heap type is ignored, so one step fits all heaps. Registry::heapOf divides by the same
    // constant.
    UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) override {
        return DescriptorHeap::kIncrement;
    }
    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void* pBlobWithRootSignature,
                                                  SIZE_T blobLengthInBytes, REFIID riid,
                                                  void** ppvRootSignature) override;
    void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* pDesc,
                                                    D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* pResource,
                                                    const D3D12_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                    D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* pResource, ID3D12Resource* pCounterResource,
                                                     const D3D12_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                     D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* pResource, const D3D12_RENDER_TARGET_VIEW_DESC* pDesc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource* pResource, const D3D12_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                  D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* pDesc,
                                         D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override;
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(
        UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC* pResourceDescs) override;
    D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT nodeMask,
                                                                    D3D12_HEAP_TYPE heapType) override;
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                      D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC* pDesc,
                                                      D3D12_RESOURCE_STATES InitialResourceState,
                                                      const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riidResource,
                                                      void** ppvResource) override;
    HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* pDesc, REFIID riid, void** ppvHeap) override;
    HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* pHeap, UINT64 HeapOffset,
                                                   const D3D12_RESOURCE_DESC* pDesc,
                                                   D3D12_RESOURCE_STATES InitialState,
                                                   const D3D12_CLEAR_VALUE* pOptimizedClearValue, REFIID riid,
                                                   void** ppvResource) override;
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                                          void** ppFence) override;
    // Reports a working device on every call, so a caller's device-removed path is not reached
    // through this.
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* pDesc, REFIID riid, void** ppvHeap) override;
    HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC* pDesc, REFIID riid,
                                                void** ppStateObject) override;
    void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(
        const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS* pDesc,
        D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE AddToStateObject(const D3D12_STATE_OBJECT_DESC* pAddition,
                                               ID3D12StateObject* pStateObjectToGrowFrom, REFIID riid,
                                               void** ppNewStateObject) override;
    // Drops the name, unlike Resource::SetName, which keeps it.
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return S_OK; }

    // Not owned by its type: the platform has to outlive the device's use of it.
    Platform* platform = nullptr;
    AdapterConfig adapter;

private:
    // The heap and offset concern placed resources, whose bytes lie inside a Heap; a committed
    // resource has bytes of its own.
    HRESULT makeResource(const D3D12_HEAP_PROPERTIES& properties, D3D12_HEAP_FLAGS flags,
                         const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state, Heap* heap, UINT64 offset,
                         REFIID riid, void** out);
    // The writing side of Platform::descriptorAt, which reads a slot's record back from the same
    // kind of handle.
    void writeDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE handle, const DescriptorRecord& record);
};

// The registries of the installed platform: objects by address and handle, the queue lock.
struct Platform::Registry {
    // Recursive, so a thread that is already running queue work may enter it again.
    std::recursive_mutex queueMutex; // every queue's work runs under it
    // Guards the maps and counters below. It is not recursive, and reserveAddress, resourceAt and
    // heapOf each lock it, so calling them with it held would deadlock.
    std::mutex mutex;
    std::set<CommandQueue*> queues;
    // Ordered by start, so that heapOf can find the nearest heap at or below a handle. The
    // pointers are plain, and a heap has to leave the map before it is destroyed.
    std::map<SIZE_T, DescriptorHeap*> heapsByCpuStart;
    std::map<D3D12_GPU_VIRTUAL_ADDRESS, Resource*> resourcesByAddress;
    std::set<Resource*> resources;
    // Stays a multiple of 0x10000, since reserveAddress adds only multiples of that.
    D3D12_GPU_VIRTUAL_ADDRESS nextAddress = 0x100000000ull;
    // A number to compare and subtract, not memory to read: descriptors are kept in
    // DescriptorHeap::slots.
    SIZE_T nextHeapStart = 0x7F0000000000ull;

    D3D12_GPU_VIRTUAL_ADDRESS reserveAddress(uint64_t size);
    Resource* resourceAt(D3D12_GPU_VIRTUAL_ADDRESS address);
    DescriptorHeap* heapOf(SIZE_T cpuHandle, UINT* index);
    // Runs whatever every queue can run now.
    void pump(Platform& platform);
};

// Writes the auto-reset event's signal (an eventfd).
void signalEvent(HANDLE event);

// Returns true only if the whole blob was understood. On false the record may be partly filled.
// Pass a fresh record, because parameters are appended to it.
bool parseRootSignature(const void* data, SIZE_T size, RootSignatureRecord* record);

// The entry points of DXGI and Direct3D 12 that reach the installed platform.
HRESULT WINAPI createFactory(UINT flags, REFIID riid, void** out);
HRESULT WINAPI createDevice(IUnknown* adapter, D3D_FEATURE_LEVEL level, REFIID riid, void** out);

} // namespace grael::standin
