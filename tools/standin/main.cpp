// The stand-in service as a process:
//   velmora-standin [--port N] [--config-dir DIR] [--point-profile] [--local-port N]
// Prints the base URL on its first line and serves until it is stopped. With
// --config-dir, the configuration host serves DIR (DIR/brisvane/cfgmac.json is
// BASE/brisvane/cfgmac.json). With --point-profile it first points the preferences of the
// profile in VELMORA_CONFIG_DIR at itself: the relay choice and, with --config-dir, the
// configuration URLs, so the app chats with the demo model without network, and the
// account backend ("authApiBaseUrl"), which has one ready account, printed on the second
// line. With --local-port N it also plays a local model server (Ollama's shape) on port N,
// for "Find local servers" without network.
#include "ConfigHost.h"
#include "ModelLists.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "core/settings/Prefs.h"

#include "core/settings/AppSetting.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

void pointProfileAt(const std::string &baseUrl, bool withConfigHost)
{
    const QString base = QString::fromStdString(baseUrl);
    AppSetting::Batch batch;
    Prefs::proxyUrls.set(base + QStringLiteral("/relay"));
    Prefs::proxyUrlIndex.set(0);
    Prefs::authApiBaseUrl.set(base);
    if (withConfigHost) {
        Prefs::configUrl.set(base + QStringLiteral("/brisvane/cfgmac.json"));
        Prefs::modelsUrl.set(base + QStringLiteral("/brisvane/models.json"));
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int port = 0;
    std::string configDir;
    bool pointProfile = false;
    int localPort = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--config-dir" && i + 1 < argc)
            configDir = argv[++i];
        else if (arg == "--local-port" && i + 1 < argc)
            localPort = std::atoi(argv[++i]);
        else if (arg == "--point-profile")
            pointProfile = true;
    }
    StandinServer server;
    const auto configHost = installConfigHost(server);
    if (!configDir.empty())
        configHost->serveDirectory(configDir);
    StandinService service;
    service.install(server);
    service.useDemoScripts();
    if (!server.start(port)) {
        std::cerr << "velmora-standin: cannot listen on port " << port << "\n";
        return 1;
    }
    LocalModelServer localServer;
    // A real local server may hold the port already: then it is the one found.
    if (localPort >= 0 && !localServer.start(localPort)) {
        std::cerr << "velmora-standin: port " << localPort << " is taken; no local model server played\n";
        localPort = -1;
    }
    if (pointProfile)
        pointProfileAt(server.baseUrl(), !configDir.empty());
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A ready account of this local stand-in, so a new user can try signing in.
    const std::string demoEmail = "demo@velmora.test";
    const std::string demoPassword = "velmora-demo";
    service.auth.addUser(demoEmail, demoPassword);
    std::cout << server.baseUrl() << std::endl;
    std::cout << "account: " << demoEmail << " password: " << demoPassword << std::endl;
    if (localPort >= 0)
        std::cout << "local model server: http://127.0.0.1:" << localServer.port() << "/v1" << std::endl;
    while (!g_stop && server.http().is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    localServer.stop();
    server.stop();
    return 0;
}
