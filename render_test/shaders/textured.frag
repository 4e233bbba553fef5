#version 440

layout(location = 4) in vec4 vtx_color;
layout(location = 2) in vec2 vtx_uv;

layout(set = 1, binding = 0) uniform sampler2D samplr;

layout(location = 0) out vec4 color;

void main() {
    color = texture(samplr, vtx_uv.xy) * vtx_color;
}
