/*
 * Runs the shared native fuzzing entry point over the zolte3 runtime.
 */
#include "tests/support/native_fuzz.h"
#include "titles/zolte3/core/runtime.h"

int main(int argc, char** argv) {
  return test_support::nativeFuzzMain(argc, argv, test_support::fuzzTitle<zolte3::Runtime>("zolte3"));
}
