/*
 * Implements the per-tag configuration objects and their lookup. Tag enum values map to the
 * strings MarkdownConfig keys its map with; the accessors generated by the macro look up a tag and
 * return either the filed object of the right class or a default-constructed static one. The code
 * highlighting palettes are built once as static maps, the dark one derived from the light one,
 * and copied into each PreConfig.
 */
#include "gui/markdown/MarkdownConfig.h"

#include "gui/theme/ThemeController.h"

#include <array>
#include <vector>

QString markdownTagName(MarkdownTag tag)
{
    switch (tag) {
    case MarkdownTag::a:
        return QStringLiteral("a");
    case MarkdownTag::blockquote:
        return QStringLiteral("blockquote");
    case MarkdownTag::code:
        return QStringLiteral("code");
    case MarkdownTag::h1:
        return QStringLiteral("h1");
    case MarkdownTag::h2:
        return QStringLiteral("h2");
    case MarkdownTag::h3:
        return QStringLiteral("h3");
    case MarkdownTag::h4:
        return QStringLiteral("h4");
    case MarkdownTag::h5:
        return QStringLiteral("h5");
    case MarkdownTag::h6:
        return QStringLiteral("h6");
    case MarkdownTag::hr:
        return QStringLiteral("hr");
    case MarkdownTag::img:
        return QStringLiteral("img");
    case MarkdownTag::input:
        return QStringLiteral("input");
    case MarkdownTag::li:
        return QStringLiteral("li");
    case MarkdownTag::p:
        return QStringLiteral("p");
    case MarkdownTag::pre:
        return QStringLiteral("pre");
    case MarkdownTag::table:
        return QStringLiteral("table");
    }
    // Reached only for a value outside the enumerators, which then gets an empty name.
    return QString();
}

QString markdownTagText(MarkdownTag tag)
{
    return QStringLiteral("MarkdownTag.") + markdownTagName(tag);
}

TextStyle PConfig::defaultStyle()
{
    TextStyle s;
    // Only the size is set; line height stays unset, so InputNode falls back to 1.5 for it.
    s.fontSize = 16;
    return s;
}

HeadingDivider HeadingDivider::copy(std::optional<QColor> color) const
{
    // The height is always reset to 1, whatever the source had.
    return HeadingDivider(m_space, color ? *color : m_color, 1);
}

const HeadingDivider &HeadingDivider::h1()
{
    // Built on first use and shared; h1 to h3 differ only in space.
    static const HeadingDivider divider(4.8, QColor::fromRgba(0xFFD7DDE3));
    return divider;
}

const HeadingDivider &HeadingDivider::h2()
{
    static const HeadingDivider divider(3.6, QColor::fromRgba(0xFFD7DDE3));
    return divider;
}

const HeadingDivider &HeadingDivider::h3()
{
    static const HeadingDivider divider(2.4, QColor::fromRgba(0xFFD7DDE3));
    return divider;
}

PreConfig::PreConfig()
{
    m_textStyle.fontSize = 16;
    // Copies of the static palettes, so each instance owns its maps.
    m_theme = defaultTheme();
    m_darkTheme = darkTheme();
}

PreConfig PreConfig::copy(CodeWrapperFunction wrapper) const
{
    PreConfig out = *this;
    out.m_wrapper = std::move(wrapper);
    return out;
}

namespace {

// The highlighter's classes in their six colour groups (comments, names, literals, strings,
// titles, keywords); both palettes colour the same groups.
void colourHighlightClasses(QMap<QString, TextStyle> &theme, const std::array<QRgb, 6> &groupColours)
{
    static const std::array<std::vector<const char *>, 6> kGroups = {{
        {"comment", "quote"},
        {"variable", "template-variable", "tag", "name", "selector-id", "selector-class", "regexp", "deletion"},
        {"number", "built_in", "builtin-name", "literal", "type", "params", "meta", "link", "attribute"},
        {"string", "symbol", "bullet", "addition"},
        {"title", "section"},
        {"keyword", "selector-tag"},
    }};
    // Group i takes colour i; operator[] adds an absent class and only its colour is written, so
    // other fields already set survive.
    for (size_t group = 0; group < kGroups.size(); ++group)
        for (const char *name : kGroups[group])
            theme[QString::fromLatin1(name)].color = QColor::fromRgba(groupColours[group]);
}

} // namespace

const QMap<QString, TextStyle> &PreConfig::defaultTheme()
{
    static const QMap<QString, TextStyle> theme = [] {
        QMap<QString, TextStyle> t;
        colourHighlightClasses(t, {0xFF696969, 0xFFD91E18, 0xFFAA5D00, 0xFF008000, 0xFF007FAA, 0xFF7928A1});
        TextStyle root;
        root.color = QColor::fromRgba(0xFF545454);
        root.backgroundColor = QColor::fromRgba(0xFFFEFEFE);
        t.insert(QStringLiteral("root"), root);
        TextStyle emphasis;
        emphasis.italic = true;
        t.insert(QStringLiteral("emphasis"), emphasis);
        TextStyle strong;
        strong.fontWeight = 700;
        t.insert(QStringLiteral("strong"), strong);
        return t;
    }();
    return theme;
}

const QMap<QString, TextStyle> &PreConfig::darkTheme()
{
    // The light palette's classes with colours of the same roles for a dark background.
    static const QMap<QString, TextStyle> theme = [] {
        // Starts from the light map, so emphasis and strong carry over and only colours change;
        // the light palette is built first if needed.
        QMap<QString, TextStyle> t = defaultTheme();
        colourHighlightClasses(t, {0xFFD4D0AB, 0xFFFFA07A, 0xFFF5AB35, 0xFFABE338, 0xFF00E0E0, 0xFFDCC6E0});
        t[QStringLiteral("root")].color = QColor::fromRgba(0xFFF8F8F2);
        // The same fill as the dark decoration colour, so the code's root background matches the
        // box.
        t[QStringLiteral("root")].backgroundColor = darkBoxFill();
        return t;
    }();
    return theme;
}

QColor PreConfig::plainCodeColor(bool dark)
{
    return dark ? QColor::fromRgba(0xFFD4D4D4) : QColor::fromRgba(0xFF24292F);
}

TextStyle CodeConfig::style() const
{
    TextStyle s;
    if (MarkdownTheme::isDark()) {
        // Read on every call, so the chip follows the current theme; alpha 0.8 lets what lies
        // beneath show through.
        QColor chip = ThemeController::current().surfaceContainerHighest;
        chip.setAlphaF(0.8f);
        s.backgroundColor = chip;
    } else {
        s.backgroundColor = QColor::fromRgba(0xCCEFF1F3);
    }
    return s;
}

MarkdownConfig::MarkdownConfig(const ConfigList &configs)
{
    for (const auto &config : configs) {
        // Null entries are skipped; insert replaces an existing key, so the last object with a tag
        // wins, and the key is its tag(), not its class.
        if (config)
            m_configs.insert(config->tag(), config);
    }
}

// Each accessor owns a default-constructed static fallback, built on first call and returned
// whenever no object of that class is filed.
#define VELMORA_ACCESSOR(Type, name)                                                                                   \
    const Type &MarkdownConfig::name() const                                                                           \
    {                                                                                                                  \
        static const Type fallback;                                                                                    \
        return _getConfig<Type>(MarkdownTag::name, fallback);                                                          \
    }

VELMORA_ACCESSOR(PConfig, p)
VELMORA_ACCESSOR(PreConfig, pre)
VELMORA_ACCESSOR(CodeConfig, code)
VELMORA_ACCESSOR(LinkConfig, a)
VELMORA_ACCESSOR(ImgConfig, img)
VELMORA_ACCESSOR(CheckBoxConfig, input)
VELMORA_ACCESSOR(ListConfig, li)
VELMORA_ACCESSOR(TableConfig, table)
VELMORA_ACCESSOR(BlockquoteConfig, blockquote)
VELMORA_ACCESSOR(HrConfig, hr)
VELMORA_ACCESSOR(H1Config, h1)
VELMORA_ACCESSOR(H2Config, h2)
VELMORA_ACCESSOR(H3Config, h3)
VELMORA_ACCESSOR(H4Config, h4)
VELMORA_ACCESSOR(H5Config, h5)
VELMORA_ACCESSOR(H6Config, h6)
#undef VELMORA_ACCESSOR

const HeadingConfig &MarkdownConfig::heading(int level) const
{
    // Any level outside 1 to 5, including 0 and 7, yields h6.
    switch (level) {
    case 1:
        return h1();
    case 2:
        return h2();
    case 3:
        return h3();
    case 4:
        return h4();
    case 5:
        return h5();
    default:
        return h6();
    }
}

const MarkdownConfig &MarkdownConfig::defaultConfig()
{
    // Built with no objects, so every accessor returns its fallback.
    static const MarkdownConfig config;
    return config;
}
