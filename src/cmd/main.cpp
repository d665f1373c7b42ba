#include "lib/app/app.h"
#include "lib/runtime/util/process.h"
#include "lib/util/fatal.h"
#include "src/cmd/serve.h"

int main(int argc, char** argv) {
  hv::runtime::SetProcessArgs(argc, argv);
  hv::Error err = hv::app::Create([](const std::vector<std::string>&) {
    hv::cmd::Serve(hv::runtime::ProcessArgs());
    return hv::Error();
  });
  if (err) hv::Fatalf("Error running plugin: %s\n", err);
  return 0;
}
