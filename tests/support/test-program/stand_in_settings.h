// The settings compiled into the test-only program (build/tests/program/tessary): the shipped
// catalogue's ids, names and file names, but small stand-in files served by the stand-in HTTPS hub
// on 127.0.0.1:8443 (run in a network namespace of its own) under a certificate made at build time,
// and a readiness give-up short enough for a test to watch a server that never becomes ready.
#pragma once

#include "models/model_settings.h"

#include <chrono>

namespace ts::testing {

inline constexpr std::chrono::milliseconds kStandInReadinessGiveUp{5000};

models::ModelSettings stand_in_model_settings();

}  // namespace ts::testing
