#include "packer/cli/deployment_options.h"

namespace zelvo::cli {

void addDeploymentOptions(CLI::App* c, RunOptions* o) {
  c->add_flag("--pass-arguments", o->passArguments,
              "Setup.exe gets the installer's own arguments, as typed, after its path");
  c->add_option("--arguments", o->arguments, "Fixed arguments for Setup.exe, before the passed ones")
      ->type_name("TEXT");
  CLI::Option* wait = c->add_flag("--wait", o->wait,
                                  "Wait for Setup.exe and every process it starts; exit with its code");
  c->add_flag("--silent", o->silent, "No dialog and no message box; the outcome only in the exit code");
  c->add_flag("--cleanup", o->cleanup, "With --wait: then remove what the run wrote")->needs(wait);
}

}  // namespace zelvo::cli
