#version 450
#extension GL_GOOGLE_include_directive : require
// The present fragment shader for 15-bit colour.
#define PRESENT_RGB24 0
#include "present_pixel.glsl"
