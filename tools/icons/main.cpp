// velmora-icons: renders the application icon's SVG into the PNG sizes of the hicolor
// theme, at build time, so the shipped pictures never drift from the source.
//   velmora-icons SVG OUTPUT_DIR SIZE...  writes OUTPUT_DIR/SIZExSIZE/apps/velmora.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: velmora-icons SVG OUTPUT_DIR SIZE...\n", stderr);
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "velmora-icons: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    for (const QString &sizeText : args.mid(3)) {
        const int size = sizeText.toInt();
        if (size <= 0)
            return 2;
        // Drawn at each size from the vector, never scaled from another picture.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/velmora.png"))) {
            std::fprintf(stderr, "velmora-icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
