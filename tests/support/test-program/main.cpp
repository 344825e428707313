// The test-only programs: the shipped program with a test catalogue compiled in (the stand-ins, or
// the small real model first). They live in the build tree's test folders only, are never
// installed, and read nothing of this from the environment.
#include "app/run.h"
#include "stand_in_settings.h"

int main(int argc, char** argv) {
  ts::app::run(argc, argv, ts::testing::stand_in_model_settings());
}
