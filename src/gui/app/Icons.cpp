#include "gui/app/Icons.h"

#include "core/platform/Assets.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QRawFont>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace {

const QString kFamily = QStringLiteral("Material Icons");

// The glyphs our screens use, so they draw even where the font's ligatures are not shaped.
const QHash<QString, char32_t> &knownGlyphs()
{
    static const QHash<QString, char32_t> glyphs = {
        {QStringLiteral("add"), 0xe145},
        {QStringLiteral("arrow_drop_down"), 0xe5c5},
        {QStringLiteral("attach_file"), 0xe226},
        {QStringLiteral("auto_awesome"), 0xe65f},
        {QStringLiteral("call_split"), 0xe0b6},
        {QStringLiteral("chat"), 0xe0b7},
        {QStringLiteral("chat_bubble_outline"), 0xe0cb},
        {QStringLiteral("check"), 0xe5ca},
        {QStringLiteral("build"), 0xe869},
        {QStringLiteral("chevron_right"), 0xe5cc},
        {QStringLiteral("close"), 0xe5cd},
        {QStringLiteral("content_copy"), 0xe14d},
        {QStringLiteral("create_new_folder"), 0xe2cc},
        {QStringLiteral("crop_free"), 0xe3c2},
        {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("delete_outline"), 0xe92e},
        {QStringLiteral("delete_sweep"), 0xe16c},
        {QStringLiteral("description"), 0xe873},
        {QStringLiteral("drive_file_move"), 0xe675},
        {QStringLiteral("edit"), 0xe3c9},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("file_copy"), 0xe173},
        {QStringLiteral("file_download"), 0xe2c4},
        {QStringLiteral("folder"), 0xe2c7},
        {QStringLiteral("folder_open"), 0xe2c8},
        {QStringLiteral("image"), 0xe3f4},
        {QStringLiteral("info"), 0xe88e},
        {QStringLiteral("info_outline"), 0xe88f},
        {QStringLiteral("ios_share"), 0xe6b8},
        {QStringLiteral("language"), 0xe894},
        {QStringLiteral("light_mode"), 0xe518},
        {QStringLiteral("lightbulb"), 0xe0f0},
        {QStringLiteral("more_vert"), 0xe5d4},
        {QStringLiteral("open_in_full"), 0xf1ce},
        {QStringLiteral("palette"), 0xe40a},
        {QStringLiteral("person"), 0xe7fd},
        {QStringLiteral("person_outline"), 0xe7ff},
        {QStringLiteral("refresh"), 0xe5d5},
        {QStringLiteral("search"), 0xe8b6},
        {QStringLiteral("send"), 0xe163},
        {QStringLiteral("settings"), 0xe8b8},
        {QStringLiteral("smart_toy"), 0xf06c},
        {QStringLiteral("stop"), 0xe047},
        {QStringLiteral("stop_circle"), 0xef71},
        {QStringLiteral("system_update"), 0xe62a},
        {QStringLiteral("update"), 0xe923},
    };
    return glyphs;
}

const char *const kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf",
};

QString loadFamily()
{
    if (QFontDatabase::hasFamily(kFamily))
        return kFamily;
    // Not registered with the system's font configuration: load the packaged file directly.
    for (const char *path : kFontFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty())
                return families.first();
        }
    }
    return QString();
}

const QString &family()
{
    static const QString loaded = loadFamily();
    return loaded;
}

// The font configuration may list the icons twice, as TrueType and as WOFF2, and Qt picks
// the WOFF2, which FreeType first decompresses into memory: milliseconds and a third of a
// megabyte before the first frame. Listed glyphs come from the TrueType file, mapped, so
// only the pages of the glyphs drawn are read. Kept for the program's life.
struct MappedFont
{
    QFile file;
    QRawFont font;
};

const QRawFont &mappedFont()
{
    static MappedFont *const mapped = [] {
        auto *m = new MappedFont;
        for (const char *path : kFontFiles) {
            m->file.setFileName(QString::fromUtf8(path));
            if (!m->file.open(QIODevice::ReadOnly))
                continue;
            if (uchar *bytes = m->file.map(0, m->file.size())) {
                m->font.loadFromData(
                    QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(m->file.size())), 24,
                    QFont::PreferDefaultHinting);
                if (m->font.isValid())
                    break;
            }
            m->file.close();
        }
        return m;
    }();
    return mapped->font;
}

// Where QPainter::drawText(rect, Qt::AlignCenter, glyph) puts it: the advance centred
// across, the line (ascent and descent) centred down.
bool drawMappedGlyph(QPainter &painter, char32_t code, int size)
{
    QRawFont font = mappedFont();
    if (!font.isValid() || !font.supportsCharacter(uint(code)))
        return false;
    font.setPixelSize(size);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&code, 1));
    if (glyphs.size() != 1)
        return false;
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions({QPointF(0, 0)});
    const qreal x = (size - advances.first().x()) / 2;
    const qreal y = (size - (font.ascent() + font.descent())) / 2 + font.ascent();
    painter.drawGlyphRun(QPointF(x, y), run);
    return true;
}

} // namespace

char32_t Icons::codePoint(const QString &name)
{
    if (const auto it = knownGlyphs().constFind(name); it != knownGlyphs().constEnd())
        return it.value();
    QString hex = name;
    if (hex.startsWith(QLatin1String("U+"), Qt::CaseInsensitive))
        hex = hex.mid(2);
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    // Material glyphs live in the private use area.
    if (ok && hex.size() >= 4 && value >= 0xe000 && value <= 0xf8ff)
        return char32_t(value);
    return 0;
}

QList<qreal> Icons::scales()
{
    // 1x and 2x, and the screen's own scale (1.5x, 3x) so no picture is scaled up or blurred.
    QList<qreal> scales{1.0, 2.0};
    const qreal screen = qApp ? qApp->devicePixelRatio() : 1.0;
    if (!scales.contains(screen))
        scales.append(screen);
    return scales;
}

bool Icons::available()
{
    return !family().isEmpty();
}

QFont Icons::font(int pixelSize)
{
    QFont font(family());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QPixmap Icons::pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    if (!available())
        return pixmap;
    const char32_t code = codePoint(name);
    // Names we do not list are drawn as text: the font's ligatures turn them into the glyph.
    const QString text = code ? QString::fromUcs4(&code, 1) : name;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    if (code && drawMappedGlyph(painter, code, size))
        return pixmap;
    painter.setFont(font(size));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text);
    return pixmap;
}

namespace {

// Draws the glyph when a size is asked for, at that size only: a screen builds dozens of
// icons (menus, toolbars, both themes' states) and shows a few, at one scale. It answers as
// an icon of pixmaps at every scale of Icons::scales() would: a request larger than the
// largest gets the largest, a smaller one the glyph drawn at its size.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString name, QColor color, int size)
        : m_name(std::move(name))
        , m_color(color)
        , m_size(size)
    {
        const QList<qreal> all = Icons::scales();
        m_largest = int(std::lround(size * *std::max_element(all.begin(), all.end())));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        QSize actual(m_size, m_size);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min({size.width(), size.height(), m_largest});
        if (side <= 0)
            return QPixmap();
        // Shared by every icon of the same glyph: list rows ask for theirs one by one.
        const QString key = QStringLiteral("velmora-glyph:%1:%2:%3:%4")
                                .arg(m_name, QString::number(m_color.rgba(), 16))
                                .arg(side)
                                .arg(int(mode));
        QPixmap drawn;
        if (QPixmapCache::find(key, &drawn))
            return drawn;
        drawn = Icons::pixmap(m_name, m_color, side, 1.0);
        if (mode != QIcon::Normal) {
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            const QPixmap generated = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
            if (!generated.isNull())
                drawn = generated;
        }
        QPixmapCache::insert(key, drawn);
        return drawn;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap drawn = pixmap(rect.size() * dpr, mode, state);
        drawn.setDevicePixelRatio(dpr);
        const QSize shown = drawn.deviceIndependentSize().toSize();
        painter->drawPixmap(
            QRect(rect.topLeft() + QPoint((rect.width() - shown.width()) / 2, (rect.height() - shown.height()) / 2),
                  shown),
            drawn);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const qreal scale : Icons::scales())
            sizes.append(QSize(m_size, m_size) * scale);
        return sizes;
    }

    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("velmora-glyph"); }
    QIconEngine *clone() const override { return new GlyphIconEngine(*this); }

private:
    QString m_name;
    QColor m_color;
    int m_size;
    int m_largest;
};

} // namespace

QIcon Icons::icon(const QString &name, const QColor &color, int size)
{
    return QIcon(new GlyphIconEngine(name, color, size));
}

QIcon Icons::asset(const QString &name, const QColor &color, int size)
{
    return svg(Assets::path(QStringLiteral("icons/") + name + QStringLiteral(".svg")), color, size);
}

QPixmap Icons::drawn(int size, qreal grid, const std::function<void(QPainter &)> &paint, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / grid, size / grid);
    paint(painter);
    return pixmap;
}

QIcon Icons::svg(const QString &path, const QColor &color, int size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QIcon();
    QString source = QString::fromUtf8(file.readAll());
    // Every painted colour of a one-colour icon becomes the wanted one; "none" stays.
    static const QRegularExpression paint(
        QStringLiteral(R"re((stroke|fill)="(#[0-9a-fA-F]{3,8}|currentColor|black)")re"));
    source.replace(paint, QStringLiteral(R"re(\1="%1")re").arg(color.name()));
    QSvgRenderer renderer(source.toUtf8());
    QIcon icon;
    for (const qreal dpr : scales()) {
        QPixmap pixmap(QSize(size, size) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
