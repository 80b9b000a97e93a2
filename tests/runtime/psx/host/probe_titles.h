#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/psx/catalog/synthetic_title.h"

namespace host_test {

// The probe's titles, the same in the test and in the probe: "SYNT_00N.0N",
// "Synthetic N", slug "syntheticN", each with its own disc variable. Their
// executables are patterns that never run, or guest programs: `guest` names
// one for every title, or several separated by commas, title N's the Nth
// (the last for the titles past them).
std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> probeTitles(std::size_t count,
                                                                        const std::string& guest = {});

}  // namespace host_test
