#pragma once
#include <string>

namespace psx::cd {

class ImageFile;

// Looks over a CHD file's header, hunk map and metadata chain before libchdr
// is given it: the library trusts these sizes and links, and a damaged file
// could make it loop for ever or write past its buffers. False with the
// reason in `error` for a file that is not a CHD or whose structure does not
// hold together; true says nothing about the hunks' contents.
bool checkChdStructure(const ImageFile& file, std::string& error);

}  // namespace psx::cd
