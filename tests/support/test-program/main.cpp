// The test-only program: the shipped program with the stand-in catalogue compiled in. It lives in
// the build tree's test folder only, is never installed, and reads nothing of this from the
// environment.
#include "app/run.h"
#include "stand_in_settings.h"

int main(int argc, char** argv) {
  ts::app::run(argc, argv, ts::testing::stand_in_model_settings());
}
