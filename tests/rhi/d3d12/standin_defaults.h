/*
 * Supplies do-nothing bodies for the D3D12, DXGI and DXC interfaces, so that a test class derived
 * from one of them writes just the methods it wants to act. Data goes no further than the call:
 * arguments are ignored, output pointers are not written, and no struct holds a data member, so
 * calls may come in any order and leave no trace. HRESULT methods report failure, void methods
 * return silently, and the others return a value-initialised result, meaning zero, null or FALSE.
 * The three IUnknown methods stay pure virtual, so none of these structs can be instantiated until
 * a derived class supplies them.
 */
#pragma once
// Every slot of the platform interfaces the stand-in implements, answering E_NOTIMPL (or
// nothing) until a stand-in class overrides it: the back end must not call what the stand-in
// does not implement. Made from the interface declarations, one line a method; IUnknown
// comes from StandinObject.

#include <grael/d3d12_platform.h>

namespace grael::standin {

// The device interfaces form one inheritance chain, so this single struct fills the slots of
// ID3D12Device up to ID3D12Device8. The base interface fixes the order of the vtable; rows here
// can move without changing it. Because each row says override, a signature that drifts from the
// platform header stops the build instead of quietly adding a new virtual beside the slot it was
// meant to fill.
struct DefaultD3D12Device8 : ID3D12Device8 {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    // Nothing is stored, so data set under a GUID cannot be read back: GetPrivateData fails as
    // well and leaves both the size and the buffer as the caller had them. A class that needs the
    // round trip has to override the pair together.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    // No reference is taken on pData, since the pointer is never touched; the caller's reference
    // count is the same before and after the call.
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    // Naming an object fails here just as creating one does. A caller that checks the result of
    // SetName needs an override returning S_OK, even if the name itself is of no interest to the
    // test.
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12Device
    UINT STDMETHODCALLTYPE GetNodeCount() override { return {}; }
    // The creation methods share one contract: E_NOTIMPL comes back and the output pointer is not
    // cleared. A caller that starts with a null pointer still has null afterwards, while one that
    // reuses a variable keeps the old value, so the HRESULT has to be tested before the pointer is
    // used.
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC *pDesc, REFIID riid, void **ppCommandQueue) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void **ppCommandAllocator) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return E_NOTIMPL; }
    // An override has to honour a D3D12 rule that CreateCommandList1 does not share: a list made
    // here starts open for recording on the given allocator, while one made by CreateCommandList1
    // takes no allocator and starts closed, so it needs Reset first.
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator *pCommandAllocator, ID3D12PipelineState *pInitialState, REFIID riid, void **ppCommandList) override { return E_NOTIMPL; }
    // Failing leaves the caller's feature structure as it was. If the caller zeroed it beforehand,
    // the feature reads as absent; if it filled in a highest value to ask about, such as a shader
    // model, that value is still there and must not be taken for an answer.
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE Feature, void *pFeatureSupportData, UINT FeatureSupportDataSize) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC *pDescriptorHeapDesc, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapType) override { return {}; }
    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void *pBlobWithRootSignature, SIZE_T blobLengthInBytes, REFIID riid, void **ppvRootSignature) override { return E_NOTIMPL; }
    // The view and sampler creators return void, so an unoverridden one gives the caller no sign
    // that the descriptor was left unwritten. A test that needs to know about such a call has to
    // override the method and record it; there is no result to check.
    void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource *pResource, const D3D12_SHADER_RESOURCE_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource *pResource, ID3D12Resource *pCounterResource, const D3D12_UNORDERED_ACCESS_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource *pResource, const D3D12_RENDER_TARGET_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource *pResource, const D3D12_DEPTH_STENCIL_VIEW_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC *pDesc, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    // In D3D12 a null array of range sizes means that each range holds one descriptor, and the
    // source and destination ranges may be split differently as long as their totals agree. An
    // override that walks the ranges has to allow for both; this body reads neither array.
    void STDMETHODCALLTYPE CopyDescriptors(UINT NumDestDescriptorRanges, const D3D12_CPU_DESCRIPTOR_HANDLE *pDestDescriptorRangeStarts, const UINT *pDestDescriptorRangeSizes, UINT NumSrcDescriptorRanges, const D3D12_CPU_DESCRIPTOR_HANDLE *pSrcDescriptorRangeStarts, const UINT *pSrcDescriptorRangeSizes, D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {}
    void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT NumDescriptors, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptorRangeStart, D3D12_CPU_DESCRIPTOR_HANDLE SrcDescriptorRangeStart, D3D12_DESCRIPTOR_HEAP_TYPE DescriptorHeapsType) override {}
    // Size and alignment both come back as 0. D3D12 marks an invalid description with a size of
    // UINT64_MAX, so a check for that value lets this result through. A zero alignment also spoils
    // the usual round-up: for offset 65536, (65536 + 0 - 1) & ~(0 - 1) is 65535 & 0, which is 0.
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo(UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC *pResourceDescs) override { return {}; }
    // The zeroed structure has heap type 0, which is not one of the D3D12 heap types, as these
    // begin at 1 with the default heap. It cannot be handed on to a resource creation call as a
    // meaningful description.
    D3D12_HEAP_PROPERTIES STDMETHODCALLTYPE GetCustomHeapProperties(UINT nodeMask, D3D12_HEAP_TYPE heapType) override { return {}; }
    // CreateCommittedResource, CreateCommittedResource1 and CreateCommittedResource2 are separate
    // slots that do not forward to one another. An override has to be placed on the exact variant
    // that the caller uses, or the call still ends in E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riidResource, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC *pDesc, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    // The heap is not inspected, so neither the offset nor the fit of the resource within it is
    // checked. An override that models placement has to compare HeapOffset plus the resource's
    // size with the heap's size itself.
    HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap *pHeap, UINT64 HeapOffset, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateReservedResource(const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild *pObject, const SECURITY_ATTRIBUTES *pAttributes, DWORD Access, LPCWSTR Name, HANDLE *pHandle) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE NTHandle, REFIID riid, void **ppvObj) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenSharedHandleByName(LPCWSTR Name, DWORD Access, /* [annotation][out] */ HANDLE *pNTHandle) override { return E_NOTIMPL; }
    // Residency is not modelled: neither this method nor Evict looks at the object array, and both
    // report failure. A caller that pages memory in before submitting work will therefore see its
    // first residency request fail.
    HRESULT STDMETHODCALLTYPE MakeResident(UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Evict(UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return E_NOTIMPL; }
    // Without an override there is no fence, and so no way to follow the progress of a queue.
    // InitialValue matters to an implementation, because it is what the new fence must report as
    // completed until something signals it.
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid, void **ppFence) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return E_NOTIMPL; }
    // The four output arrays and totals are optional in D3D12 and none is written here. A caller
    // that passes uninitialised locals and then sizes an upload buffer from pTotalBytes would read
    // indeterminate values, so any path that uploads textures needs this overridden, with null
    // checks on each output.
    void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC *pResourceDesc, UINT FirstSubresource, UINT NumSubresources, UINT64 BaseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT *pLayouts, UINT *pNumRows, UINT64 *pRowSizeInBytes, UINT64 *pTotalBytes) override {}
    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC *pDesc, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStablePowerState(BOOL Enable) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC *pDesc, ID3D12RootSignature *pRootSignature, REFIID riid, void **ppvCommandSignature) override { return E_NOTIMPL; }
    // The outputs are left alone, including pNumSubresourceTilings, which D3D12 uses in both
    // directions: the caller passes in the capacity of its array and reads back the count filled.
    // After this body it still holds the capacity, which is not a number of valid entries.
    void STDMETHODCALLTYPE GetResourceTiling(ID3D12Resource *pTiledResource, UINT *pNumTilesForEntireResource, D3D12_PACKED_MIP_INFO *pPackedMipDesc, D3D12_TILE_SHAPE *pStandardTileShapeForNonPackedMips, UINT *pNumSubresourceTilings, UINT FirstSubresourceTilingToGet, D3D12_SUBRESOURCE_TILING *pSubresourceTilingsForNonPackedMips) override {}
    // Returns the LUID with both halves 0. Matching a device to an adapter by LUID works only if
    // this value and the one in the adapter's description are overridden to agree.
    LUID STDMETHODCALLTYPE GetAdapterLuid() override { return {}; }
    // ID3D12Device1
    HRESULT STDMETHODCALLTYPE CreatePipelineLibrary(const void *pLibraryBlob, SIZE_T BlobLength, REFIID riid, void **ppPipelineLibrary) override { return E_NOTIMPL; }
    // The event is never set, and a null event does not block as it would on a real device: the
    // call returns at once with a failure. Waiting on hEvent without first checking the result
    // could therefore last forever.
    HRESULT STDMETHODCALLTYPE SetEventOnMultipleFenceCompletion(ID3D12Fence *const *ppFences, const UINT64 *pFenceValues, UINT NumFences, D3D12_MULTIPLE_FENCE_WAIT_FLAGS Flags, HANDLE hEvent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetResidencyPriority(UINT NumObjects, ID3D12Pageable *const *ppObjects, const D3D12_RESIDENCY_PRIORITY *pPriorities) override { return E_NOTIMPL; }
    // ID3D12Device2
    HRESULT STDMETHODCALLTYPE CreatePipelineState(const D3D12_PIPELINE_STATE_STREAM_DESC *pDesc, REFIID riid, void **ppPipelineState) override { return E_NOTIMPL; }
    // ID3D12Device3
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void *pAddress, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenExistingHeapFromFileMapping(HANDLE hFileMapping, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    // The fence is not signalled with FenceValueToSignal, so queue or CPU work that waits for that
    // value gets no wake-up from here.
    HRESULT STDMETHODCALLTYPE EnqueueMakeResident(D3D12_RESIDENCY_FLAGS Flags, UINT NumObjects, ID3D12Pageable *const *ppObjects, ID3D12Fence *pFenceToSignal, UINT64 FenceValueToSignal) override { return E_NOTIMPL; }
    // ID3D12Device4
    HRESULT STDMETHODCALLTYPE CreateCommandList1(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, D3D12_COMMAND_LIST_FLAGS flags, REFIID riid, void **ppCommandList) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession(const D3D12_PROTECTED_RESOURCE_SESSION_DESC *pDesc, REFIID riid, void **ppSession) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateCommittedResource1(const D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riidResource, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateHeap1(const D3D12_HEAP_DESC *pDesc, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateReservedResource1(const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo1(UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC *pResourceDescs, D3D12_RESOURCE_ALLOCATION_INFO1 *pResourceAllocationInfo1) override { return {}; }
    // ID3D12Device5
    HRESULT STDMETHODCALLTYPE CreateLifetimeTracker(ID3D12LifetimeOwner *pOwner, REFIID riid, void **ppvTracker) override { return E_NOTIMPL; }
    // The device does not change to a removed state, and nothing here links the call to
    // GetDeviceRemovedReason. A test of device loss needs both overridden around a shared flag, so
    // that the reason changes once this has been called.
    void STDMETHODCALLTYPE RemoveDevice() override {}
    // Callers commonly ask twice, first with a null pDescs to learn the count and then with an
    // array of that size. The count is not written on failure, so the first result has to be
    // checked before the array is allocated.
    HRESULT STDMETHODCALLTYPE EnumerateMetaCommands(UINT *pNumMetaCommands, D3D12_META_COMMAND_DESC *pDescs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumerateMetaCommandParameters(REFGUID CommandId, D3D12_META_COMMAND_PARAMETER_STAGE Stage, UINT *pTotalStructureSizeInBytes, UINT *pParameterCount, D3D12_META_COMMAND_PARAMETER_DESC *pParameterDescs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMetaCommand(REFGUID CommandId, UINT NodeMask, const void *pCreationParametersData, SIZE_T CreationParametersDataSizeInBytes, REFIID riid, void **ppMetaCommand) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateStateObject(const D3D12_STATE_OBJECT_DESC *pDesc, REFIID riid, void **ppStateObject) override { return E_NOTIMPL; }
    // The prebuild sizes in pInfo are not filled in. A caller allocates its result and scratch
    // buffers from them, so a ray tracing test has to override this and give sizes that are
    // non-zero and suitably aligned.
    void STDMETHODCALLTYPE GetRaytracingAccelerationStructurePrebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS *pDesc, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO *pInfo) override {}
    // The zero value of this enum is the status for data compatible with the device, so this
    // default accepts whatever serialized data is asked about. That sets it apart from the HRESULT
    // methods, whose default is a refusal. A test of the rejection path must override it and
    // return one of the non-zero statuses.
    D3D12_DRIVER_MATCHING_IDENTIFIER_STATUS STDMETHODCALLTYPE CheckDriverMatchingIdentifier(D3D12_SERIALIZED_DATA_TYPE SerializedDataType, const D3D12_SERIALIZED_DATA_DRIVER_MATCHING_IDENTIFIER *pIdentifierToCheck) override { return {}; }
    // ID3D12Device6
    HRESULT STDMETHODCALLTYPE SetBackgroundProcessingMode(D3D12_BACKGROUND_PROCESSING_MODE Mode, D3D12_MEASUREMENTS_ACTION MeasurementsAction, HANDLE hEventToSignalUponCompletion, BOOL *pbFurtherMeasurementsDesired) override { return E_NOTIMPL; }
    // ID3D12Device7
    HRESULT STDMETHODCALLTYPE AddToStateObject(const D3D12_STATE_OBJECT_DESC *pAddition, ID3D12StateObject *pStateObjectToGrowFrom, REFIID riid, void **ppNewStateObject) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateProtectedResourceSession1(const D3D12_PROTECTED_RESOURCE_SESSION_DESC1 *pDesc, REFIID riid, void **ppSession) override { return E_NOTIMPL; }
    // ID3D12Device8
    D3D12_RESOURCE_ALLOCATION_INFO STDMETHODCALLTYPE GetResourceAllocationInfo2(UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC1 *pResourceDescs, D3D12_RESOURCE_ALLOCATION_INFO1 *pResourceAllocationInfo1) override { return {}; }
    // Takes D3D12_RESOURCE_DESC1, which extends the older description with a sampler feedback mip
    // region. An override shared with the older variants has to convert the description, since the
    // two structures differ in size and cannot be cast in arrays.
    HRESULT STDMETHODCALLTYPE CreateCommittedResource2(const D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC1 *pDesc, D3D12_RESOURCE_STATES InitialResourceState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, ID3D12ProtectedResourceSession *pProtectedSession, REFIID riidResource, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreatePlacedResource1(ID3D12Heap *pHeap, UINT64 HeapOffset, const D3D12_RESOURCE_DESC1 *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE CreateSamplerFeedbackUnorderedAccessView(ID3D12Resource *pTargetedResource, ID3D12Resource *pFeedbackResource, D3D12_CPU_DESCRIPTOR_HANDLE DestDescriptor) override {}
    void STDMETHODCALLTYPE GetCopyableFootprints1(const D3D12_RESOURCE_DESC1 *pResourceDesc, UINT FirstSubresource, UINT NumSubresources, UINT64 BaseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT *pLayouts, UINT *pNumRows, UINT64 *pRowSizeInBytes, UINT64 *pTotalBytes) override {}
};

// A queue that swallows work: submission is silent, while the synchronisation and timing calls
// fail. The tile mapping and marker methods return void as well, so Signal, Wait and the clock
// queries are the places where a caller can notice that it is talking to a default.
struct DefaultD3D12CommandQueue : ID3D12CommandQueue {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12CommandQueue
    void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource *pResource, UINT NumResourceRegions, const D3D12_TILED_RESOURCE_COORDINATE *pResourceRegionStartCoordinates, const D3D12_TILE_REGION_SIZE *pResourceRegionSizes, ID3D12Heap *pHeap, UINT NumRanges, const D3D12_TILE_RANGE_FLAGS *pRangeFlags, const UINT *pHeapRangeStartOffsets, const UINT *pRangeTileCounts, D3D12_TILE_MAPPING_FLAGS Flags) override {}
    void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource *pDstResource, const D3D12_TILED_RESOURCE_COORDINATE *pDstRegionStartCoordinate, ID3D12Resource *pSrcResource, const D3D12_TILED_RESOURCE_COORDINATE *pSrcRegionStartCoordinate, const D3D12_TILE_REGION_SIZE *pRegionSize, D3D12_TILE_MAPPING_FLAGS Flags) override {}
    // The lists are neither executed nor remembered. An implementation that runs or records them
    // must do so in array order, because D3D12 defines submission order by the position in
    // ppCommandLists.
    void STDMETHODCALLTYPE ExecuteCommandLists(UINT NumCommandLists, ID3D12CommandList *const *ppCommandLists) override {}
    void STDMETHODCALLTYPE SetMarker(UINT Metadata, const void *pData, UINT Size) override {}
    void STDMETHODCALLTYPE BeginEvent(UINT Metadata, const void *pData, UINT Size) override {}
    void STDMETHODCALLTYPE EndEvent() override {}
    // The fence is left as it is. After a failed Signal(fence, 1) a fence that stood at 0 still
    // reports 0, so a CPU wait for 1 cannot finish. An override that completes work immediately
    // can pass the value straight on to the fence's own Signal.
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence *pFence, UINT64 Value) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence *pFence, UINT64 Value) override { return E_NOTIMPL; }
    // pFrequency is not written. Callers divide timestamp ticks by this number, so a variable that
    // was initialised to 0 and used without checking the result would end in a division by zero.
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64 *pFrequency) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64 *pGpuTimestamp, UINT64 *pCpuTimestamp) override { return E_NOTIMPL; }
    D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return {}; }
};

struct DefaultD3D12CommandAllocator : ID3D12CommandAllocator {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12CommandAllocator
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
};

struct DefaultD3D12GraphicsCommandList4 : ID3D12GraphicsCommandList4 {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12CommandList
    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return {}; }
    // ID3D12GraphicsCommandList
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    // A real list must be closed before it is reset, and the pipeline state passed in may be null.
    // No open or closed state is kept here, so an override that wants to catch recording into a
    // closed list has to hold that flag and update it in both Close and Reset.
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator *pAllocator, ID3D12PipelineState *pInitialState) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ClearState(ID3D12PipelineState *pPipelineState) override {}
    // Draws and dispatches vanish without an error. To check what was drawn, an override has to
    // copy the arguments together with the state bound at that moment, because the setters above
    // and below do not remember anything either.
    void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation, UINT StartInstanceLocation) override {}
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation, INT BaseVertexLocation, UINT StartInstanceLocation) override {}
    void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override {}
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT64 NumBytes) override {}
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION *pDst, UINT DstX, UINT DstY, UINT DstZ, const D3D12_TEXTURE_COPY_LOCATION *pSrc, const D3D12_BOX *pSrcBox) override {}
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource *pDstResource, ID3D12Resource *pSrcResource) override {}
    void STDMETHODCALLTYPE CopyTiles(ID3D12Resource *pTiledResource, const D3D12_TILED_RESOURCE_COORDINATE *pTileRegionStartCoordinate, const D3D12_TILE_REGION_SIZE *pTileRegionSize, ID3D12Resource *pBuffer, UINT64 BufferStartOffsetInBytes, D3D12_TILE_COPY_FLAGS Flags) override {}
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource *pDstResource, UINT DstSubresource, ID3D12Resource *pSrcResource, UINT SrcSubresource, DXGI_FORMAT Format) override {}
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) override {}
    // The array belongs to the caller and is only good for the duration of the call. An override
    // that records viewports must copy NumViewports entries instead of keeping the pointer; the
    // same goes for the other methods here that take a count and an array.
    void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D12_VIEWPORT *pViewports) override {}
    void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D12_RECT *pRects) override {}
    void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT BlendFactor[ 4 ]) override {}
    void STDMETHODCALLTYPE OMSetStencilRef(UINT StencilRef) override {}
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState *pPipelineState) override {}
    // No resource state is tracked, so the before and after states in the barriers are not
    // compared with anything. An override that validates them must read the union member selected
    // by each barrier's type, as transition, aliasing and UAV barriers share the same storage.
    void STDMETHODCALLTYPE ResourceBarrier(UINT NumBarriers, const D3D12_RESOURCE_BARRIER *pBarriers) override {}
    void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList *pCommandList) override {}
    void STDMETHODCALLTYPE SetDescriptorHeaps(UINT NumDescriptorHeaps, ID3D12DescriptorHeap *const *ppDescriptorHeaps) override {}
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature *pRootSignature) override {}
    void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature *pRootSignature) override {}
    void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT RootParameterIndex, D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override {}
    void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT RootParameterIndex, D3D12_GPU_DESCRIPTOR_HANDLE BaseDescriptor) override {}
    void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT RootParameterIndex, UINT SrcData, UINT DestOffsetIn32BitValues) override {}
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT RootParameterIndex, UINT SrcData, UINT DestOffsetIn32BitValues) override {}
    // DestOffsetIn32BitValues counts 32-bit values, not bytes. In an override, an offset of 4 with
    // 2 values covers bytes 16 to 23 of the root constants, so both numbers need multiplying by 4
    // before a memcpy.
    void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet, const void *pSrcData, UINT DestOffsetIn32BitValues) override {}
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT RootParameterIndex, UINT Num32BitValuesToSet, const void *pSrcData, UINT DestOffsetIn32BitValues) override {}
    void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT RootParameterIndex, D3D12_GPU_VIRTUAL_ADDRESS BufferLocation) override {}
    void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW *pView) override {}
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumViews, const D3D12_VERTEX_BUFFER_VIEW *pViews) override {}
    void STDMETHODCALLTYPE SOSetTargets(UINT StartSlot, UINT NumViews, const D3D12_STREAM_OUTPUT_BUFFER_VIEW *pViews) override {}
    // When RTsSingleHandleToDescriptorRange is TRUE, pRenderTargetDescriptors points to a single
    // handle that starts a contiguous range, even if the count is larger. An override must then
    // step by the descriptor increment instead of indexing the array, or it reads past that one
    // handle.
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumRenderTargetDescriptors, const D3D12_CPU_DESCRIPTOR_HANDLE *pRenderTargetDescriptors, BOOL RTsSingleHandleToDescriptorRange, const D3D12_CPU_DESCRIPTOR_HANDLE *pDepthStencilDescriptor) override {}
    void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE DepthStencilView, D3D12_CLEAR_FLAGS ClearFlags, FLOAT Depth, UINT8 Stencil, UINT NumRects, const D3D12_RECT *pRects) override {}
    void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView, const FLOAT ColorRGBA[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override {}
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap, D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle, ID3D12Resource *pResource, const UINT Values[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override {}
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE ViewGPUHandleInCurrentHeap, D3D12_CPU_DESCRIPTOR_HANDLE ViewCPUHandle, ID3D12Resource *pResource, const FLOAT Values[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override {}
    void STDMETHODCALLTYPE DiscardResource(ID3D12Resource *pResource, const D3D12_DISCARD_REGION *pRegion) override {}
    void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override {}
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT Index) override {}
    // Nothing is written to the destination buffer, so timestamps or occlusion counts read back
    // from it are whatever the buffer held before. An override has to write NumQueries results
    // starting at AlignedDestinationBufferOffset, with an entry size that depends on the query
    // type.
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap *pQueryHeap, D3D12_QUERY_TYPE Type, UINT StartIndex, UINT NumQueries, ID3D12Resource *pDestinationBuffer, UINT64 AlignedDestinationBufferOffset) override {}
    void STDMETHODCALLTYPE SetPredication(ID3D12Resource *pBuffer, UINT64 AlignedBufferOffset, D3D12_PREDICATION_OP Operation) override {}
    void STDMETHODCALLTYPE SetMarker(UINT Metadata, const void *pData, UINT Size) override {}
    void STDMETHODCALLTYPE BeginEvent(UINT Metadata, const void *pData, UINT Size) override {}
    void STDMETHODCALLTYPE EndEvent() override {}
    void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature *pCommandSignature, UINT MaxCommandCount, ID3D12Resource *pArgumentBuffer, UINT64 ArgumentBufferOffset, ID3D12Resource *pCountBuffer, UINT64 CountBufferOffset) override {}
    // ID3D12GraphicsCommandList1
    void STDMETHODCALLTYPE AtomicCopyBufferUINT(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT Dependencies, ID3D12Resource *const *ppDependentResources, const D3D12_SUBRESOURCE_RANGE_UINT64 *pDependentSubresourceRanges) override {}
    void STDMETHODCALLTYPE AtomicCopyBufferUINT64(ID3D12Resource *pDstBuffer, UINT64 DstOffset, ID3D12Resource *pSrcBuffer, UINT64 SrcOffset, UINT Dependencies, ID3D12Resource *const *ppDependentResources, const D3D12_SUBRESOURCE_RANGE_UINT64 *pDependentSubresourceRanges) override {}
    void STDMETHODCALLTYPE OMSetDepthBounds(FLOAT Min, FLOAT Max) override {}
    void STDMETHODCALLTYPE SetSamplePositions(UINT NumSamplesPerPixel, UINT NumPixels, D3D12_SAMPLE_POSITION *pSamplePositions) override {}
    void STDMETHODCALLTYPE ResolveSubresourceRegion(ID3D12Resource *pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, ID3D12Resource *pSrcResource, UINT SrcSubresource, D3D12_RECT *pSrcRect, DXGI_FORMAT Format, D3D12_RESOLVE_MODE ResolveMode) override {}
    void STDMETHODCALLTYPE SetViewInstanceMask(UINT Mask) override {}
    // ID3D12GraphicsCommandList2
    void STDMETHODCALLTYPE WriteBufferImmediate(UINT Count, const D3D12_WRITEBUFFERIMMEDIATE_PARAMETER *pParams, const D3D12_WRITEBUFFERIMMEDIATE_MODE *pModes) override {}
    // ID3D12GraphicsCommandList3
    void STDMETHODCALLTYPE SetProtectedResourceSession(ID3D12ProtectedResourceSession *pProtectedResourceSession) override {}
    // ID3D12GraphicsCommandList4
    void STDMETHODCALLTYPE BeginRenderPass(UINT NumRenderTargets, const D3D12_RENDER_PASS_RENDER_TARGET_DESC *pRenderTargets, const D3D12_RENDER_PASS_DEPTH_STENCIL_DESC *pDepthStencil, D3D12_RENDER_PASS_FLAGS Flags) override {}
    // Pairs with BeginRenderPass, but no nesting is tracked. An override that checks the pairing
    // needs a flag set in BeginRenderPass and cleared here.
    void STDMETHODCALLTYPE EndRenderPass() override {}
    void STDMETHODCALLTYPE InitializeMetaCommand(ID3D12MetaCommand *pMetaCommand, const void *pInitializationParametersData, SIZE_T InitializationParametersDataSizeInBytes) override {}
    void STDMETHODCALLTYPE ExecuteMetaCommand(ID3D12MetaCommand *pMetaCommand, const void *pExecutionParametersData, SIZE_T ExecutionParametersDataSizeInBytes) override {}
    // The destination memory named in pDesc is not touched, and no postbuild information is
    // emitted, so a compacted size read back later does not come from this call.
    void STDMETHODCALLTYPE BuildRaytracingAccelerationStructure(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC *pDesc, UINT NumPostbuildInfoDescs, const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC *pPostbuildInfoDescs) override {}
    void STDMETHODCALLTYPE EmitRaytracingAccelerationStructurePostbuildInfo(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC *pDesc, UINT NumSourceAccelerationStructures, const D3D12_GPU_VIRTUAL_ADDRESS *pSourceAccelerationStructureData) override {}
    void STDMETHODCALLTYPE CopyRaytracingAccelerationStructure(D3D12_GPU_VIRTUAL_ADDRESS DestAccelerationStructureData, D3D12_GPU_VIRTUAL_ADDRESS SourceAccelerationStructureData, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_COPY_MODE Mode) override {}
    void STDMETHODCALLTYPE SetPipelineState1(ID3D12StateObject *pStateObject) override {}
    void STDMETHODCALLTYPE DispatchRays(const D3D12_DISPATCH_RAYS_DESC *pDesc) override {}
};

// A fence frozen at zero. GetCompletedValue returns 0 however often the fence is signalled, so a
// check for value 0 passes at once (0 >= 0), while one for value 1 stays pending (0 < 1). An
// override needs a stored value shared by GetCompletedValue, Signal and SetEventOnCompletion.
struct DefaultD3D12Fence : ID3D12Fence {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12Fence
    UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return {}; }
    // The event is not set, so a caller must not wait on it after this failure. An implementation
    // has to set the event at once if the value has already been reached, and otherwise keep it
    // until a later Signal reaches the value; missing the first case leaves the waiter hanging.
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Signal(UINT64 Value) override { return E_NOTIMPL; }
};

// Describes a resource with no memory behind it. Its description, address and mapping come from
// separate methods that share no state, so an override of one does not make the others agree with
// it.
struct DefaultD3D12Resource : ID3D12Resource {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12Resource
    HRESULT STDMETHODCALLTYPE Map(UINT Subresource, const D3D12_RANGE *pReadRange, void **ppData) override { return E_NOTIMPL; }
    // Harmless to call after the failed Map, as there is no map count to unbalance. An override
    // that counts mappings must raise the count in Map and lower it here, for the same
    // subresource.
    void STDMETHODCALLTYPE Unmap(UINT Subresource, const D3D12_RANGE *pWrittenRange) override {}
    D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return {}; }
    D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return {}; }
    HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT DstSubresource, const D3D12_BOX *pDstBox, const void *pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadFromSubresource(void *pDstData, UINT DstRowPitch, UINT DstDepthPitch, UINT SrcSubresource, const D3D12_BOX *pSrcBox) override { return E_NOTIMPL; }
    // Both output structures stay unwritten. D3D12 lets either pointer be null when the caller
    // wants just the other, so an override has to test each before writing.
    HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES *pHeapProperties, D3D12_HEAP_FLAGS *pHeapFlags) override { return E_NOTIMPL; }
};

struct DefaultD3D12Heap : ID3D12Heap {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12Heap
    D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return {}; }
};

// Both start handles and the description are zero, so two default heaps cannot be told apart by
// address. A zeroed description also reads as a heap of the CBV, SRV and UAV type with 0
// descriptors that is not shader visible.
struct DefaultD3D12DescriptorHeap : ID3D12DescriptorHeap {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12DescriptorHeap
    D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return {}; }
    // The handle's ptr is 0, which code often treats as no descriptor. An override needs a
    // non-zero base that is unique to the heap, with room for the number of descriptors times the
    // increment the device reports: 100 descriptors at 32 bytes take up 3200 bytes.
    D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override { return {}; }
    // A real heap has a meaningful GPU handle only if it was created shader visible. For an
    // override it helps to give the GPU range other values than the CPU range, so that a mix-up of
    // the two handle kinds shows in the recorded calls.
    D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override { return {}; }
};

struct DefaultD3D12QueryHeap : ID3D12QueryHeap {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12QueryHeap
};

// An opaque object: what a root signature contains cannot be asked through this interface. It
// derives from ID3D12DeviceChild directly and not from ID3D12Pageable, so it cannot be passed to
// MakeResident or Evict.
struct DefaultD3D12RootSignature : ID3D12RootSignature {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12RootSignature
};

// GetCachedBlob fails and leaves ppBlob unwritten, so a pipeline cache has nothing to save from a
// default object. ID3DBlob is another name for ID3D10Blob, which means that an override can return
// an object built on DefaultD3D10Blob.
struct DefaultD3D12PipelineState : ID3D12PipelineState {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12PipelineState
    HRESULT STDMETHODCALLTYPE GetCachedBlob(ID3DBlob **ppBlob) override { return E_NOTIMPL; }
};

struct DefaultD3D12StateObject : ID3D12StateObject {
    // ID3D12Object
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT *pDataSize, void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown *pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR Name) override { return E_NOTIMPL; }
    // ID3D12DeviceChild
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void **ppvDevice) override { return E_NOTIMPL; }
    // ID3D12Pageable
    // ID3D12StateObject
};

// Derives from IUnknown directly, hence no naming, private data or GetDevice rows.
// GetShaderIdentifier returns null, the D3D12 answer for an export that is not found; a caller
// copying the identifier into a shader table must check for it, because the copy would otherwise
// read from a null pointer.
struct DefaultD3D12StateObjectProperties : ID3D12StateObjectProperties {
    // ID3D12StateObjectProperties
    void * STDMETHODCALLTYPE GetShaderIdentifier(LPCWSTR pExportName) override { return {}; }
    // D3D12 reports an invalid export with 0xffffffff, not with 0. The zero returned here
    // therefore passes as a valid shader that needs no stack, and a test of the error path has to
    // override the method.
    UINT64 STDMETHODCALLTYPE GetShaderStackSize(LPCWSTR pExportName) override { return {}; }
    UINT64 STDMETHODCALLTYPE GetPipelineStackSize() override { return {}; }
    // The size is not kept: after setting 1024, GetPipelineStackSize still returns 0. An override
    // of one needs a field shared with the other.
    void STDMETHODCALLTYPE SetPipelineStackSize(UINT64 PipelineStackSizeInBytes) override {}
};

// An empty blob: a null pointer paired with a size of 0. The two agree with each other, and an
// override has to keep them so, because callers read exactly GetBufferSize bytes from
// GetBufferPointer.
struct DefaultD3D10Blob : ID3D10Blob {
    // ID3D10Blob
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return {}; }
    // Overriding GetBufferPointer alone leaves the content invisible to callers, as the length
    // still reads 0.
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return {}; }
};

// Enabling the layer has no effect and returns no status. On the real platform it has to happen
// before the device is created; a test that checks this order must record the call in an override.
struct DefaultD3D12Debug : ID3D12Debug {
    // ID3D12Debug
    void STDMETHODCALLTYPE EnableDebugLayer() override {}
};

// Covers the factory chain from IDXGIObject to IDXGIFactory5. DXGI ends adapter enumeration with
// DXGI_ERROR_NOT_FOUND, which is a different code from E_NOTIMPL: a loop that stops only on the
// former would not stop on these defaults. An override of EnumAdapters1 must return
// DXGI_ERROR_NOT_FOUND for an index past its last adapter.
struct DefaultDXGIFactory5 : IDXGIFactory5 {
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override { return E_NOTIMPL; }
    // IDXGIFactory
    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT Adapter, IDXGIAdapter** ppAdapter) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND WindowHandle, UINT Flags) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND* pWindowHandle) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc, IDXGISwapChain** ppSwapChain) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(void* Module, IDXGIAdapter** ppAdapter) override { return E_NOTIMPL; }
    // IDXGIFactory1
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) override { return E_NOTIMPL; }
    BOOL STDMETHODCALLTYPE IsCurrent() override { return {}; }
    // IDXGIFactory2
    BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return {}; }
    // For D3D12 the pDevice argument is the direct command queue, not the device. The result is an
    // IDXGISwapChain1, so a caller that needs the current back buffer index queries it for
    // IDXGISwapChain3, and the object an override returns has to answer that query.
    HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* pDevice, HWND hWnd, const DXGI_SWAP_CHAIN_DESC1* pDesc, const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc, IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown* pDevice, IUnknown* pWindow, const DXGI_SWAP_CHAIN_DESC1* pDesc, IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE hResource, LUID* pLuid) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE hEvent, DWORD* pdwCookie) override { return E_NOTIMPL; }
    // Has no registration to undo, since the Register methods fail and do not write a cookie.
    // Whatever cookie value the caller passes is ignored.
    void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD dwCookie) override {}
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE hEvent, DWORD* pdwCookie) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD dwCookie) override {}
    HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown* pDevice, const DXGI_SWAP_CHAIN_DESC1* pDesc, IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) override { return E_NOTIMPL; }
    // IDXGIFactory3
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return {}; }
    // IDXGIFactory4
    HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID AdapterLuid, REFIID riid, void** ppvAdapter) override { return E_NOTIMPL; }
    // Software rendering is often the fallback when no hardware adapter fits. With this failing
    // too, such a search ends with no adapter at all, which suits a test of that error path.
    HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** ppvAdapter) override { return E_NOTIMPL; }
    // IDXGIFactory5
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE Feature, void* pFeatureSupportData, UINT FeatureSupportDataSize) override { return E_NOTIMPL; }
};

// An adapter that cannot be described: GetDesc and GetDesc1 fail separately, and neither fills its
// structure. Code that picks an adapter by memory size, vendor or the software flag needs GetDesc1
// overridden; doing so does not change what GetDesc returns.
struct DefaultDXGIAdapter1 : IDXGIAdapter1 {
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override { return E_NOTIMPL; }
    // IDXGIAdapter
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) override { return E_NOTIMPL; }
    // IDXGIAdapter1
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override { return E_NOTIMPL; }
};

// Covers the swap chain up to IDXGISwapChain3. It owns no buffers and counts no frames, and its
// current back buffer index is always 0. With two buffers a caller expects 0, 1, 0, 1 after
// successive presents, so an override has to advance the index in Present and wrap it at the
// buffer count.
struct DefaultDXGISwapChain3 : IDXGISwapChain3 {
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID Name, UINT DataSize, const void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID Name, const IUnknown* pUnknown) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID Name, UINT* pDataSize, void* pData) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override { return E_NOTIMPL; }
    // IDXGIDeviceSubObject
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override { return E_NOTIMPL; }
    // IDXGISwapChain
    HRESULT STDMETHODCALLTYPE Present(UINT SyncInterval, UINT Flags) override { return E_NOTIMPL; }
    // ppSurface is not written. An implementation returns a new reference for each successful
    // call, which the caller must release; in particular it must do so before calling
    // ResizeBuffers.
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT Buffer, REFIID riid, void** ppSurface) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL Fullscreen, IDXGIOutput* pTarget) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL* pFullscreen, IDXGIOutput** ppTarget) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC* pDesc) override { return E_NOTIMPL; }
    // In DXGI a BufferCount of 0 keeps the present number of buffers, and a zero width or height
    // takes the size of the window's client area. An override that stores the new size has to
    // handle those zeros instead of recording an empty swap chain.
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT NewFormat, UINT SwapChainFlags) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC* pNewTargetParameters) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput** ppOutput) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS* pStats) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT* pLastPresentCount) override { return E_NOTIMPL; }
    // IDXGISwapChain1
    HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_SWAP_CHAIN_DESC1* pDesc) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pDesc) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHwnd(HWND* pHwnd) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCoreWindow(REFIID refiid, void** ppUnk) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Present1(UINT SyncInterval, UINT PresentFlags, const DXGI_PRESENT_PARAMETERS* pPresentParameters) override { return E_NOTIMPL; }
    BOOL STDMETHODCALLTYPE IsTemporaryMonoSupported() override { return {}; }
    HRESULT STDMETHODCALLTYPE GetRestrictToOutput(IDXGIOutput** ppRestrictToOutput) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBackgroundColor(const DXGI_RGBA* pColor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBackgroundColor(DXGI_RGBA* pColor) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRotation(DXGI_MODE_ROTATION Rotation) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRotation(DXGI_MODE_ROTATION* pRotation) override { return E_NOTIMPL; }
    // IDXGISwapChain2
    HRESULT STDMETHODCALLTYPE SetSourceSize(UINT Width, UINT Height) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSourceSize(UINT* pWidth, UINT* pHeight) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT MaxLatency) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* pMaxLatency) override { return E_NOTIMPL; }
    // Returns a null handle, which cannot be waited on: WaitForSingleObject fails at once instead
    // of pacing the frame. An override needs a real, signalled event or semaphore.
    HANDLE STDMETHODCALLTYPE GetFrameLatencyWaitableObject() override { return {}; }
    HRESULT STDMETHODCALLTYPE SetMatrixTransform(const DXGI_MATRIX_3X2_F* pMatrix) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMatrixTransform(DXGI_MATRIX_3X2_F* pMatrix) override { return E_NOTIMPL; }
    // IDXGISwapChain3
    UINT STDMETHODCALLTYPE GetCurrentBackBufferIndex() override { return {}; }
    HRESULT STDMETHODCALLTYPE CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE ColorSpace, UINT* pColorSpaceSupport) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetColorSpace1(DXGI_COLOR_SPACE_TYPE ColorSpace) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ResizeBuffers1(UINT BufferCount, UINT Width, UINT Height, DXGI_FORMAT Format, UINT SwapChainFlags, const UINT* pCreationNodeMask, IUnknown* const* ppPresentQueue) override { return E_NOTIMPL; }
};

// A compile can fail at two levels: the call itself, and the status inside the result object.
// These defaults fail at the first, leaving ppResult unwritten, so there is no error text to
// fetch. To imitate a shader with a syntax error, an override returns S_OK and a result whose
// GetStatus reports the failure.
struct DefaultDxcCompiler : IDxcCompiler {
    // IDxcCompiler
    HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR pEntryPoint, LPCWSTR pTargetProfile, LPCWSTR* pArguments, UINT32 argCount, const DxcDefine* pDefines, UINT32 defineCount, IDxcIncludeHandler* pIncludeHandler, IDxcOperationResult** ppResult) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Preprocess(IDxcBlob* pSource, LPCWSTR pSourceName, LPCWSTR* pArguments, UINT32 argCount, const DxcDefine* pDefines, UINT32 defineCount, IDxcIncludeHandler* pIncludeHandler, IDxcOperationResult** ppResult) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disassemble(IDxcBlob* pSource, IDxcBlobEncoding** ppDisassembly) override { return E_NOTIMPL; }
};

// Groups the helpers that load, wrap and convert blobs. They do not build on one another here, so
// a test that loads source from a file and then compiles it needs each helper on that path
// overridden.
struct DefaultDxcUtils : IDxcUtils {
    // IDxcUtils
    HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* pBlob, UINT32 offset, UINT32 length, IDxcBlob** ppResult) override { return E_NOTIMPL; }
    // A blob made this way refers to the caller's memory instead of copying it, so the memory must
    // outlive the blob. CreateBlob below makes a copy; an override that mixes up the two would
    // change who has to keep the data alive.
    HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID pData, UINT32 size, UINT32 codePage, IDxcBlobEncoding** pBlobEncoding) override { return E_NOTIMPL; }
    // Meant to hand over ownership of pData along with the allocator that frees it. As this body
    // takes nothing, the caller still owns the memory after the failure and has to free it.
    HRESULT STDMETHODCALLTYPE MoveToBlob(LPCVOID pData, IUnknown* pIMalloc, UINT32 size, UINT32 codePage, IDxcBlobEncoding** pBlobEncoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateBlob(LPCVOID pData, UINT32 size, UINT32 codePage, IDxcBlobEncoding** pBlobEncoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadFile(LPCWSTR pFileName, UINT32* pCodePage, IDxcBlobEncoding** pBlobEncoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateReadOnlyStreamFromBlob(IDxcBlob* pBlob, IStream** ppStream) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateDefaultIncludeHandler(IDxcIncludeHandler** ppResult) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlobAsUtf8(IDxcBlob* pBlob, IDxcBlobUtf8** pBlobEncoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlobAsWide(IDxcBlob* pBlob, IDxcBlobWide** pBlobEncoding) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDxilContainerPart(const DxcBuffer* pShader, UINT32 DxcPart, void** ppPartData, UINT32* pPartSizeInBytes) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateReflection(const DxcBuffer* pData, REFIID iid, void** ppvReflection) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BuildArguments(LPCWSTR pSourceName, LPCWSTR pEntryPoint, LPCWSTR pTargetProfile, LPCWSTR* pArguments, UINT32 argCount, const DxcDefine* pDefines, UINT32 defineCount, IDxcCompilerArgs** ppArgs) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPDBContents(IDxcBlob* pPDBBlob, IDxcBlob** ppHash, IDxcBlob** ppContainer) override { return E_NOTIMPL; }
};

// Linking takes two steps: libraries are registered under a name, then Link refers to them by
// those names. Nothing is stored here, so an override of Link that resolves pLibNames needs
// RegisterLibrary overridden too, holding a reference to each blob for as long as it may be
// linked.
struct DefaultDxcLinker : IDxcLinker {
    // IDxcLinker
    HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR pLibName, IDxcBlob* pLib) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Link(LPCWSTR pEntryName, LPCWSTR pTargetProfile, const LPCWSTR* pLibNames, UINT32 libCount, const LPCWSTR* pArguments, UINT32 argCount, IDxcOperationResult** ppResult) override { return E_NOTIMPL; }
};

// Like the plain blob, it reads as a null pointer with 0 bytes. GetEncoding fails and writes
// neither the known flag nor the code page, so the caller cannot take the text for UTF-8 on its
// word.
struct DefaultDxcBlobEncoding : IDxcBlobEncoding {
    // IDxcBlob
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return {}; }
    // For text, an override must decide whether the size includes a terminating null and stay
    // consistent, since callers that build a string from pointer and size will keep any null that
    // is counted.
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return {}; }
    // IDxcBlobEncoding
    HRESULT STDMETHODCALLTYPE GetEncoding(BOOL* pKnown, UINT32* pCodePage) override { return E_NOTIMPL; }
};

// Two results must be kept apart: the HRESULT returned by GetStatus says whether the question was
// answered, and *pStatus says whether the compile or link succeeded. Here the first is E_NOTIMPL
// and the second is never written, so pStatus must not be read after this failure.
struct DefaultDxcOperationResult : IDxcOperationResult {
    // IDxcOperationResult
    HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* pStatus) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** ppResult) override { return E_NOTIMPL; }
    // Errors and warnings come through the same buffer, so an implementation may have text to
    // return even when the status is a success. The caller releases the blob it receives.
    HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** ppErrors) override { return E_NOTIMPL; }
};

} // namespace grael::standin
