// The tavrin program: the desktop window, or one of two window-free modes.
//   tavrin                      the desktop application
//   tavrin --web HOST:PORT      serves the interface to a browser on a loopback address
//   tavrin invoke NAME [JSON]   runs one host command and prints its answer
#include <cstring>
#include <iostream>

#include "app/run_host.h"
#include "app/web_server.h"
#include "core/content_table.h"
#include "core/invoke_cli.h"

int main(int argc, char** argv) {
  using namespace tavrin::host;
  if (argc >= 2 && std::strcmp(argv[1], "invoke") == 0) return runInvokeCli(argc, argv, std::cout);
  if (argc >= 2 && std::strcmp(argv[1], "--web") == 0) {
    if (argc != 3) {
      std::cerr << "usage: tavrin --web HOST:PORT\n";
      return 2;
    }
    return runWebServer(argv[2], contentEntries());
  }
  return runHost(argc, argv);
}
