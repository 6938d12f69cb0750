// velmora-render IN.md OUT.png [--width N] [--dark] [--images DIR]
// velmora-render IN.md --tree
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/theme/ThemeController.h"

#include "core/markdown/MarkdownParser.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: velmora-render IN.md OUT.png [--width N] [--dark] [--images DIR]\n"
                         "       velmora-render IN.md --tree\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is used only when QT_QPA_PLATFORM is unset or empty, so a caller can
    // still choose another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A fixed style keeps the picture independent of the platform's native style.
    QApplication::setStyle(QStringLiteral("Fusion"));

    QStringList args = QApplication::arguments().mid(1);
    // The input must be followed by either an output file or --tree.
    if (args.size() < 2)
        return usage();
    const QString input = args.takeFirst();
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velmora-render: cannot read %s\n", qPrintable(input));
        return 1;
    }
    const QString text = QString::fromUtf8(file.readAll());

    // --tree prints the parse tree as JSON and ignores any further arguments.
    if (args.first() == QLatin1String("--tree")) {
        const QByteArray json = MarkdownParser::toJson(MarkdownParser::parse(text));
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
        std::fputc('\n', stdout);
        return 0;
    }

    const QString output = args.takeFirst();
    // The default width is 800 pixels; --width below 50, or one that is not a number, is a usage
    // error.
    int width = 800;
    bool dark = false;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == QLatin1String("--width") && !args.isEmpty()) {
            bool ok = false;
            width = args.takeFirst().toInt(&ok);
            if (!ok || width < 50)
                return usage();
        } else if (arg == QLatin1String("--dark")) {
            dark = true;
        } else if (arg == QLatin1String("--images") && !args.isEmpty()) {
            MarkdownImageLoader::setImagesDirectory(args.takeFirst());
        } else {
            return usage();
        }
    }

    // The theme's one fallback (no controller runs here), in the chosen mode.
    QApplication::setPalette(ThemeController::palette(ThemeController::fallback(dark)));
    QWidget page;
    page.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *view = new MarkdownWidget(text, CodeWrapper::messageConfig());
    layout->addWidget(view);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // The page is the view's width plus the 16-pixel margins on each side.
    page.setFixedWidth(width + 32);
    page.show();

    int exitCode = 0;
    // waited counts milliseconds in 50 ms ticks, so the 30000 ms cap allows 600 polls.
    int waited = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        waited += 50;
        // Images, formulas and highlighted code come in asynchronously; the worker loads
        // its scripts at first use.
        const bool busy = MarkdownImageLoader::instance().busy() || view->pendingRenders() > 0 || view->updatePending();
        // Each tick returns early while any image, render or update is pending; after the cap the
        // page is grabbed anyway.
        if (busy && waited < 30000)
            return;
        if (busy)
            std::fprintf(stderr, "velmora-render: still waiting after 30 s, grabbing anyway\n");
        poll.stop();
        page.adjustSize();
        // The height comes from the view's heightForWidth at the chosen width plus both margins,
        // so the grab holds the whole document.
        page.resize(width + 32, view->heightForWidth(width) + 32);
        const QPixmap pixmap = page.grab();
        if (!pixmap.save(output, "PNG")) {
            std::fprintf(stderr, "velmora-render: cannot write %s\n", qPrintable(output));
            exitCode = 1;
        }
        // Ends exec with 0, or with 1 if the PNG could not be written.
        QApplication::exit(exitCode);
    });
    poll.start(50);
    return QApplication::exec();
}
