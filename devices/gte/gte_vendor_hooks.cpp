/*
 * Float screen positions shift through the bound block's three-entry precision FIFO, and normal
 * clipping never reports a precise answer.
 */
#include "devices/gte/gte_vendor_hooks.h"

#include "devices/gte/gte.h"
#include "devices/gte/gte_state.h"

void PREVX_pushSXYZ2f(float x, float y, float z) {
  GTE_PrecisionRecord* fifo = GTE_CurState()->precision;
  fifo[0] = fifo[1];
  fifo[1] = fifo[2];
  // The newest position goes in the last slot, with its step and tag zeroed.
  fifo[2] = GTE_PrecisionRecord{x, y, z, 0.0f, 0};
}

int PREVX_NCLIP_valid() { return 0; }

float PREVX_NCLIP() { return 0.0f; }
