#include "MyApp.h"
#include "controllers/TranslationController.h"
#include "utils/CommonUtil.h"
#include "utils/Logging.h"

#include <QApplication>
#include <QDir>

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

    MyApp root;
    root.show();
    return QApplication::exec();
}
