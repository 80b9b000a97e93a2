#version 450
#extension GL_GOOGLE_include_directive : require
// The record fragment shader. Without depth: the pipelines that draw in submission order.
#define RECORD_DEPTH 0
#include "record_pixel.glsl"
