/*
 * Runs the shared native fuzzer's entry point with the zolte1 runtime under the name "zolte1".
 */
#include "tests/support/native_fuzz.h"
#include "titles/zolte1/core/runtime.h"

int main(int argc, char** argv) {
  return test_support::nativeFuzzMain(argc, argv, test_support::fuzzTitle<zolte1::Runtime>("zolte1"));
}
