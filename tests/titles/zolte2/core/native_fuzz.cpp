/*
 * Runs the shared native fuzz entry point over the second title's runtime, named "zolte2".
 */
#include "tests/support/native_fuzz.h"
#include "titles/zolte2/core/runtime.h"

int main(int argc, char** argv) {
  return test_support::nativeFuzzMain(argc, argv, test_support::fuzzTitle<zolte2::Runtime>("zolte2"));
}
