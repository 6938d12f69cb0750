// The stand-in service as a process: `velmora-standin [--port N] [--point-profile]`.
// Prints the base URL on its first line and serves until it is stopped. With
// --point-profile it first points the preferences of the profile in VELMORA_CONFIG_DIR
// at itself (the relay choice), so the app chats with the demo model without network.
#include "StandinServer.h"
#include "StandinService.h"

#include "utils/AppSetting.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

void pointProfileAt(const std::string &baseUrl)
{
    const QString base = QString::fromStdString(baseUrl);
    AppSetting::Batch batch;
    AppSetting::setUserStringConfig(QStringLiteral("proxy_urls"), base + QStringLiteral("/relay"));
    AppSetting::setUserIntConfig(QStringLiteral("proxyurl_index"), 0);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int port = 0;
    bool pointProfile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--point-profile")
            pointProfile = true;
    }
    StandinServer server;
    StandinService service;
    service.install(server);
    service.useDemoScripts();
    if (!server.start(port)) {
        std::cerr << "velmora-standin: cannot listen on port " << port << "\n";
        return 1;
    }
    if (pointProfile)
        pointProfileAt(server.baseUrl());
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::cout << server.baseUrl() << std::endl;
    while (!g_stop && server.http().is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
