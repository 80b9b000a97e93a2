#pragma once

// What the core asks of the machine around it: where float screen positions
// go, and whether a precise normal-clipping answer exists (it never does).
void PREVX_pushSXYZ2f(float x, float y, float z);
int PREVX_NCLIP_valid();
float PREVX_NCLIP();
