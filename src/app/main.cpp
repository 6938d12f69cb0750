#include "core/account/AuthService.h"
#include "core/catalogue/AIModel.h"
#include "core/i18n/TranslationController.h"
#include "core/network/NetworkRoutes.h"
#include "core/platform/Assets.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/HeapTrimmer.h"
#include "core/platform/Logging.h"
#include "core/platform/SecretStore.h"
#include "core/platform/SingleInstance.h"
#include "core/platform/StartupTrace.h"
#include "core/settings/PreferenceStore.h"
#include "gui/app/HomePage.h"
#include "gui/app/MyApp.h"
#include "gui/app/StartupWatch.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/settings/ModelDialog.h"
#include "gui/settings/NetworkPage.h"
#include "gui/theme/ThemeController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {

// The secret store is read once (custom-model keys, the account session); keys an older
// version left in the model list move into it; then the account service connects.
QCoro::Task<> connectAccount(QNetworkAccessManager *network)
{
    co_await SecretStore::instance().load();
    co_await AIModel::moveStoredApiKeysToSecretStore();
    AIModel::notifyModelsChanged();
    try {
        co_await AuthService::instance().initialize(network);
    } catch (const std::exception &e) {
        Logging::line(lcAuth, QStringLiteral("Error initializing the account service: ") + AuthService::errorText(e));
    }
}

void nameTheApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(CommonUtil::getAppVersion());
}

// The command line is the terminal's, in English like velmora-cli's.
void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Velmora, a desktop chat client for language models."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Launchers pass files or links (Exec=velmora %U); none is opened yet.
    parser.addPositionalArgument(QStringLiteral("urls"), QStringLiteral("Ignored."), QStringLiteral("[urls...]"));
}

// Brings the running window to the front for a second start of the app.
void raiseWindow(QWidget *window)
{
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

// --help and --version answer without a display.
bool answersInTerminal(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    HeapTrimmer::tuneAllocator();
    if (answersInTerminal(argc, argv)) {
        QCoreApplication core(argc, argv);
        nameTheApplication();
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(core); // prints and exits
        return 0;
    }
    StartupTrace::mark("main");
    QApplication app(argc, argv);
    StartupTrace::mark("application");
    nameTheApplication();
    // The shell matches the window to its launcher (velmora.desktop) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));

    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(app);

    Logging::install(QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("logs")));
    Logging::line(lcApp, QStringLiteral("Assets in ") + Assets::directory());

    // One app per user and profile: two windows would write the same notebooks.
    SingleInstance instance(
        SingleInstance::pathForProfile(CommonUtil::getSupportFilePathDir(), PreferenceStore::defaultDirectory()));
    if (!instance.claim()) {
        Logging::line(lcApp, QStringLiteral("Velmora already runs; its window was asked to show itself"));
        return 0;
    }
    StartupTrace::mark("single-instance");

    auto *translations = new TranslationController(&app);
    translations->initTranslations();
    TranslationController::registerInstance(translations);
    StartupTrace::mark("translations");

    MyApp::applyStyle();
    ThemeController::registerInstance(new ThemeController(&app));
    StartupTrace::mark("style-and-theme");

    // The UI thread's one network manager: configuration refresh, conversations, the
    // account, remote images of replies (loaded on the user's click), the model dialog's
    // model lists and connection tests. Declared before the window, so it outlives
    // everything that uses it.
    QNetworkAccessManager network;
    // Every request of the process goes the way the network settings say, from the first one.
    NetworkRoutes::instance().install();
    NetworkRoutes::instance().reloadFromSettings();
    NetworkRoutes::instance().watch(&network);
    AIModel::addModelsChangedListener(&app, [] { NetworkRoutes::instance().reloadFromSettings(); });
    MarkdownImageLoader::instance().setNetworkAccessManager(&network);
    ModelDialog::useNetwork(&network);
    NetworkPage::useNetwork(&network);

    StartupWatch::holdPictures();
    MyApp root(&network);
    StartupTrace::mark("window-built");
    new StartupWatch(root.homePage(), root.chatPage());
    root.show();
    StartupTrace::mark("window-shown");
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&root] { raiseWindow(root.homePage()); });
    // After the first frame has been drawn.
    QTimer::singleShot(0, &app, [&network] { connectAccount(&network); });
    return QApplication::exec();
}
