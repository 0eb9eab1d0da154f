// Installations made the way users make them, by `cmake --install`.
#pragma once

#include <string>

#include "harness.h"

// Installs the build into `prefix` with `cmake --install` and puts the
// programs under test into its bin directory (the ones every other test runs).
install_tree install_real(const std::string& prefix);
