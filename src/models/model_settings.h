// What the local-model commands run with: the catalogue they offer, the certificate authority their
// downloads trust, and how long a started server may take to become ready. The shipped program uses
// the defaults below and reads none of it from the environment; the test-only program of the build
// tree (tests/support/test-program) compiles in a catalogue of small stand-in files on the stand-in
// hub.
#pragma once

#include "models/catalogue.h"
#include "models/managed_runtime.h"

namespace ts::models {

struct ModelSettings {
  Catalogue catalogue = model_catalogue();
  HubSettings hub;
  ReadinessTiming readiness;
};

}  // namespace ts::models
