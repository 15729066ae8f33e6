#version 460
#extension GL_EXT_ray_tracing : require
// Red for the first triangle, green for the second.
layout(location = 0) rayPayloadInEXT vec4 payload;

void main() { payload = gl_PrimitiveID == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); }
