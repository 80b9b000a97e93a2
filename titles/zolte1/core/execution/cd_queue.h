#pragma once

class Core;

namespace zolte1 {

// "cd_loader", "cd_stream_read" and "cd_retry_step": the title's CD queue
// served from the disc image in one piece.
void registerCdQueue(Core& core);

}  // namespace zolte1
