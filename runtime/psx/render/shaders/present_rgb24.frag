#version 450
#extension GL_GOOGLE_include_directive : require
// The present fragment shader for 24-bit colour.
#define PRESENT_RGB24 1
#include "present_pixel.glsl"
