// The stand-in service as a process: `velmora-standin [--port N]`. Prints the base URL on
// its first line and serves until it is stopped.
#include "StandinServer.h"
#include "StandinService.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
} // namespace

int main(int argc, char **argv)
{
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--port")
            port = std::atoi(argv[i + 1]);
    }
    StandinServer server;
    StandinService service;
    service.install(server);
    service.useDemoScripts();
    if (!server.start(port)) {
        std::cerr << "velmora-standin: cannot listen on port " << port << "\n";
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::cout << server.baseUrl() << std::endl;
    while (!g_stop && server.http().is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
