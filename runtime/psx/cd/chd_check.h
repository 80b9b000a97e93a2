#pragma once
#include <string>
#include <string_view>

namespace psx::cd {

class ImageFile;

// The tag a CHD file starts with.
inline constexpr std::string_view kChdTag = "MComprHD";
// Whether bytes, a file's first, start with a CHD's tag: the one test of
// whether a file means to be a CHD.
inline bool startsWithChdTag(std::string_view bytes) { return bytes.starts_with(kChdTag); }

// Looks over a CHD file's header, hunk map and metadata chain before libchdr
// is given it: the library trusts these sizes and links, and a damaged file
// could make it loop for ever or write past its buffers. False with the
// reason in `error` for a file that is not a CHD or whose structure does not
// hold together; true says nothing about the hunks' contents.
bool checkChdStructure(const ImageFile& file, std::string& error);

}  // namespace psx::cd
