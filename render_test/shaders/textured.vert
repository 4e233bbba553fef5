#version 450

layout(location = 0) in vec4 inpos;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;

layout(location = 2) out vec2 vtx_uv;
layout(location = 4) out vec4 vtx_color;

layout(std140, set = 0, binding = 0) uniform Dynamics {
    mat4x4 mvp;
};

void main() {
    gl_Position = mvp * inpos;
    vtx_uv = uv;
    vtx_color = color;
}
