#version 450
#extension GL_GOOGLE_include_directive : require
// The record fragment shader. Writes each pixel's depth pushed back by the model's bias.
#define RECORD_DEPTH 2
#include "record_pixel.glsl"
