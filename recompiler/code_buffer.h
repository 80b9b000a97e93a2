#pragma once
#include <cstddef>

#include "recompiler/tlsf.h"

// The process-wide code-buffer pool over the region of map slot 17, or null
// when no region is configured. The region is executable except while the
// pool places or releases code in it, when it is writable instead.
extern tlsf_t mrec_code_tlsf;

// False (with nothing created) when the region is not whole pages or the
// pool cannot be laid out in it.
bool mrec_code_buffer_create(void* region, std::size_t size);
void mrec_code_buffer_destroy();

// Between `open` and `seal` the region is writable and not executable.
void mrec_code_buffer_open();
void mrec_code_buffer_seal();
