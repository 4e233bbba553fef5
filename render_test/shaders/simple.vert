#version 450

layout(location = 0) in vec4 inpos;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 uv;

layout(location = 0) out vec4 vColor;

layout(std140, set = 0, binding = 0) uniform Dynamics {
    mat4x4 mvp;
};

void main() {
    gl_Position = mvp * inpos;
    vColor = color;
}
