// Two colour outputs, the second for the blender's second source.
struct Output {
    float4 color : SV_Target0;
    float4 blend : SV_Target1;
};

Output PSMain(float4 position : SV_Position) {
    Output o;
    o.color = float4(position.xy, 0.0, 1.0);
    o.blend = float4(0.5, 0.5, 0.5, 0.5);
    return o;
}
