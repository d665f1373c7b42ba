// The plugin's process entry.
#include "lib/app/app.h"
#include "lib/runtime/util/process.h"
#include "lib/util/fatal.h"
#include "src/cmd/root.h"
#include "lib/wmi/session.h"

int main(int argc, char** argv) {
  hv::runtime::SetProcessArgs(argc, argv);
  // Every WMI query of the process runs through one session, opened before anything else.
  if (hv::Error err = hv::wmi::OpenWMISession(); !err.ok()) {
    hv::Fatalf("Error running plugin: %s\n", err);
  }
  if (hv::Error err = hv::app::Create(hv::cmd::Run, hv::cmd::kArgumentsHelp); !err.ok()) {
    hv::Fatalf("Error running plugin: %s\n", err);
  }
  return 0;
}
