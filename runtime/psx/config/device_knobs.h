#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Developer switches of the render device, the movie decoder and the SPU.
namespace psx::config {

bool gpu_validation();
// "WxH" text; the render device parses it.
std::string present_sink();
std::string movie_fps();
std::int64_t movie_max_frames();
bool movie_dc_only();
bool movie_dump_codes();
// The SPU register offset whose writes log a backtrace.
std::optional<std::uint32_t> spu_write_backtrace();

}  // namespace psx::config
