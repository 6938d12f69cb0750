#include "MyApp.h"
#include "controllers/ThemeController.h"
#include "controllers/TranslationController.h"
#include "markdown/MarkdownImageLoader.h"
#include "screens/HomePage.h"
#include "utils/CommonUtil.h"
#include "utils/Logging.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {

// For start-up measurements: quits once the main window has painted its first frame.
class QuitAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, qApp, &QApplication::quit);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(CommonUtil::getAppVersion());

    Logging::install(QDir(CommonUtil::getSupportFilePathDir()).filePath(QStringLiteral("logs")));

    auto *translations = new TranslationController(&app);
    translations->initTranslations();
    TranslationController::registerInstance(translations);

    MyApp::applyStyle();
    ThemeController::registerInstance(new ThemeController(&app));

    // Remote images of replies (loaded on the user's click) go through the application's manager.
    MarkdownImageLoader::instance().setNetworkAccessManager(new QNetworkAccessManager(&app));

    MyApp root;
    if (qEnvironmentVariableIsSet("VELMORA_EXIT_AFTER_FIRST_FRAME"))
        root.homePage()->installEventFilter(new QuitAfterFirstPaint(&app));
    root.show();
    return QApplication::exec();
}
