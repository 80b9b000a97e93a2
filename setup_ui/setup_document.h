#pragma once
#include <string_view>

// The setup screen's document and style sheet, built into the program from
// setup.rml and setup.rcss beside this header: the screen must show before
// any asset directory is known.
namespace setup_ui::assets {

extern const std::string_view kDocumentRml;   // served as "setup.rml"
extern const std::string_view kDocumentRcss;  // served as "setup.rcss", linked from the document

}  // namespace setup_ui::assets
