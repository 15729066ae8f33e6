// Writes value[i] = i * multiplier + offset for the first count elements.
struct Constants {
    uint multiplier;
    uint offset;
    uint count;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> values;

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x < constants.count) values[id.x] = id.x * constants.multiplier + constants.offset;
}
