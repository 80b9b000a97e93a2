#version 450
#extension GL_GOOGLE_include_directive : require
// The record fragment shader. Writes each pixel's depth for the depth-tested pipelines.
#define RECORD_DEPTH 1
#include "record_pixel.glsl"
