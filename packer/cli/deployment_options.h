/*
 * deployment_options.h - pack's options for unattended runs, which the
 * installer records (packer/lib/run_options.h).
 */
#pragma once

#include <CLI/CLI.hpp>

#include "packer/lib/run_options.h"

namespace zelvo::cli {

/* Adds --pass-arguments, --arguments TEXT, --wait, --silent and --cleanup
   (which needs --wait) to the command, filling *options. */
void addDeploymentOptions(CLI::App* command, RunOptions* options);

}  // namespace zelvo::cli
