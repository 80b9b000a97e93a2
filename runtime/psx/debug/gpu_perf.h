#pragma once

// Per-frame phase metering of a run. Stand-in: nothing is metered.
class GpuPerf {};
