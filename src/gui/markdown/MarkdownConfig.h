/*
 * Declares the per-tag configuration objects that set the look of rendered Markdown, and
 * MarkdownConfig, which files them by tag string and hands back typed references. Each config
 * derives from WidgetConfig and reports its tag; MarkdownConfig's constructor keys its map by that
 * tag, and each accessor looks up the matching MarkdownTag name and casts to the expected class,
 * falling back to a built-in default. Most values are fixed in inline getters, while PreConfig and
 * CodeConfig consult MarkdownTheme at call time, so their colours follow the theme when read.
 */
#pragma once

#include "gui/markdown/MarkdownTheme.h"
#include "gui/markdown/TextStyle.h"

#include <QColor>
#include <QMap>
#include <QMarginsF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// A forward declaration suffices because EmbeddedView appears only inside shared_ptr in
// CodeWrapperFunction.
struct EmbeddedView;

// The tags under which per-tag configuration objects are filed.
enum class MarkdownTag
{
    // Each enumerator's name, spelled as written, is the key markdownTagName gives it; a config
    // filed for it must return the same string from tag(), or lookups fall back.
    a,
    blockquote,
    code,
    h1,
    h2,
    h3,
    h4,
    h5,
    h6,
    hr,
    img,
    input,
    li,
    p,
    pre,
    table
};

QString markdownTagName(MarkdownTag tag); // "pre"
QString markdownTagText(MarkdownTag tag); // "MarkdownTag.pre"

// Base of all per-tag configuration objects; immutable values.
class WidgetConfig
{
public:
    virtual ~WidgetConfig() = default;
    virtual QString tag() const = 0;
};

class PConfig : public WidgetConfig
{
public:
    // The default style sets only the font size, 16.
    explicit PConfig(TextStyle textStyle = defaultStyle())
        : m_textStyle(std::move(textStyle))
    {
    }
    QString tag() const override { return QStringLiteral("p"); }
    const TextStyle &textStyle() const { return m_textStyle; }
    static TextStyle defaultStyle();

private:
    TextStyle m_textStyle;
};

// The line below a heading of level 1 to 3.
class HeadingDivider
{
public:
    // Height defaults to 1, matching what copy() always produces.
    HeadingDivider(qreal space, QColor color, qreal height = 1)
        : m_space(space)
        , m_color(color)
        , m_height(height)
    {
    }
    qreal space() const { return m_space; }
    QColor color() const { return m_color; }
    qreal height() const { return m_height; }
    // Same space, the given colour (its own when none is given), height 1.
    HeadingDivider copy(std::optional<QColor> color = std::nullopt) const;

    static const HeadingDivider &h1();
    static const HeadingDivider &h2();
    static const HeadingDivider &h3();

private:
    qreal m_space;
    QColor m_color;
    qreal m_height;
};

class HeadingConfig : public WidgetConfig
{
public:
    // Pure virtual; each heading class returns a copy of its stored style.
    virtual TextStyle style() const = 0;
    virtual std::optional<HeadingDivider> divider() const { return std::nullopt; }
    // 8 above, 4 below, none on the sides.
    QMarginsF padding() const { return QMarginsF(0, 8, 0, 4); }
};

// Expands to a complete heading class; Divider is an expression evaluated in divider() on each
// call, and defaultStyle gives bold text at the given size with line height 1.25.
#define VELMORA_HEADING_CONFIG(Name, Tag, Size, Divider)                                                               \
    class Name : public HeadingConfig                                                                                  \
    {                                                                                                                  \
    public:                                                                                                            \
        explicit Name(TextStyle style = defaultStyle())                                                                \
            : m_style(std::move(style))                                                                                \
        {                                                                                                              \
        }                                                                                                              \
        QString tag() const override { return QStringLiteral(Tag); }                                                   \
        TextStyle style() const override { return m_style; }                                                           \
        std::optional<HeadingDivider> divider() const override { return Divider; }                                     \
        static TextStyle defaultStyle()                                                                                \
        {                                                                                                              \
            TextStyle s;                                                                                               \
            s.fontSize = Size;                                                                                         \
            s.fontWeight = 700;                                                                                        \
            s.lineHeight = 1.25;                                                                                       \
            return s;                                                                                                  \
        }                                                                                                              \
                                                                                                                       \
    private:                                                                                                           \
        TextStyle m_style;                                                                                             \
    };

// Default sizes run 32, 24, 20, then 16 for h4 to h6, and only h1 to h3 get dividers; H2Config()
// thus has size 24, weight 700, line height 1.25 and a divider with space 3.6.
VELMORA_HEADING_CONFIG(H1Config, "h1", 32, HeadingDivider::h1())
VELMORA_HEADING_CONFIG(H2Config, "h2", 24, HeadingDivider::h2())
VELMORA_HEADING_CONFIG(H3Config, "h3", 20, HeadingDivider::h3())
VELMORA_HEADING_CONFIG(H4Config, "h4", 16, std::nullopt)
VELMORA_HEADING_CONFIG(H5Config, "h5", 16, std::nullopt)
VELMORA_HEADING_CONFIG(H6Config, "h6", 16, std::nullopt)
#undef VELMORA_HEADING_CONFIG

// The code view a wrapper receives: the finished code-block view, the code's full text
// and the language; it returns the view to show instead.
using CodeWrapperFunction = std::function<std::shared_ptr<EmbeddedView>(std::shared_ptr<EmbeddedView> child,
                                                                        const QString &code, const QString &language)>;

// Holds copies of both palettes and of every layout value; the getters pick the light or dark
// member at call time.
class PreConfig : public WidgetConfig
{
public:
    PreConfig();
    QString tag() const override { return QStringLiteral("pre"); }

    QMarginsF padding() const { return m_padding; }
    // The box fill and the highlight palette follow the theme at build time.
    QColor decorationColor() const { return MarkdownTheme::isDark() ? m_darkDecorationColor : m_decorationColor; }
    qreal decorationRadius() const { return m_decorationRadius; }
    QMarginsF margin() const { return m_margin; }
    const TextStyle &textStyle() const { return m_textStyle; }
    // The reference points at the member chosen now; a caller holding it across a theme switch
    // keeps the earlier palette.
    const QMap<QString, TextStyle> &theme() const { return MarkdownTheme::isDark() ? m_darkTheme : m_theme; }
    QString language() const { return m_language; }
    const CodeWrapperFunction &wrapper() const { return m_wrapper; }

    // Only the wrapper is replaced; all other values come from this object.
    PreConfig copy(CodeWrapperFunction wrapper) const;
    static const QMap<QString, TextStyle> &defaultTheme();
    // The same classes in colours that keep 4.5:1 on the dark box.
    static const QMap<QString, TextStyle> &darkTheme();
    // Shared by the dark decoration colour and the dark palette's root background, so both match.
    static QColor darkBoxFill() { return QColor::fromRgba(0xFF2B2B2B); }
    // The text of code outside any highlighted class.
    static QColor plainCodeColor(bool dark);

private:
    // 16 on every side; QMarginsF takes left, top, right, bottom.
    QMarginsF m_padding{16, 16, 16, 16};
    QColor m_decorationColor = QColor::fromRgba(0xFFEFF1F3);
    QColor m_darkDecorationColor = darkBoxFill();
    qreal m_decorationRadius = 8;
    QMarginsF m_margin{0, 8, 0, 8};
    TextStyle m_textStyle;
    QMap<QString, TextStyle> m_theme;
    QMap<QString, TextStyle> m_darkTheme;
    QString m_language = QStringLiteral("bash");
    // Empty until copy() sets one; calling an empty std::function throws std::bad_function_call,
    // so callers test it first.
    CodeWrapperFunction m_wrapper;
};

class CodeConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("code"); }
    // A light tint in light themes; in dark ones the highest surface, so the paragraph's
    // light text stays readable on it.
    TextStyle style() const;
};

class LinkConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("a"); }
    // Built fresh on each call: a colour and underline only, which LinkNode::style merges onto a
    // parent style.
    TextStyle style() const
    {
        TextStyle s;
        s.color = QColor::fromRgba(0xFF0969DA);
        s.underline = true;
        return s;
    }
};

class ImgConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("img"); }
};

class CheckBoxConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("input"); }
};

class ListConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("li"); }
    qreal marginLeft() const { return 32; }
    qreal marginBottom() const { return 4; }
};

class TableConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("table"); }
    // Head and body cells use the same padding: 8 left and right, 4 top and bottom.
    QMarginsF headPadding() const { return QMarginsF(8, 4, 8, 4); }
    QMarginsF bodyPadding() const { return QMarginsF(8, 4, 8, 4); }
};

class BlockquoteConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("blockquote"); }
    QColor sideColor() const { return QColor::fromRgba(0xFFD0D7DE); }
    QColor textColor() const { return QColor::fromRgba(0xFF57606A); }
    qreal sideWidth() const { return 4; }
    // 16 on the left, 2 above and below, none on the right.
    QMarginsF padding() const { return QMarginsF(16, 2, 0, 2); }
    QMarginsF margin() const { return QMarginsF(0, 8, 0, 8); }
};

class HrConfig : public WidgetConfig
{
public:
    QString tag() const override { return QStringLiteral("hr"); }
    qreal height() const { return 2; }
    QColor color() const { return QColor::fromRgba(0xFFD0D7DE); }
};

// The look of rendered Markdown: per-tag objects, each with built-in defaults.
class MarkdownConfig
{
public:
    using ConfigList = std::vector<std::shared_ptr<const WidgetConfig>>;

    // Each object is filed under its tag; a later object replaces an earlier one.
    explicit MarkdownConfig(const ConfigList &configs = {});

    // The object filed under the tag when it is of the requested kind, else `fallback`.
    template <typename T> const T &_getConfig(MarkdownTag tag, const T &fallback) const
    {
        // The lookup key comes from markdownTagName while the map is keyed by each object's tag();
        // the dynamic_cast then rejects an object of another class filed under the same tag.
        const auto it = m_configs.constFind(markdownTagName(tag));
        if (it != m_configs.constEnd()) {
            if (const auto *typed = dynamic_cast<const T *>(it.value().get()))
                return *typed;
        }
        // The returned reference points into an object held by the map or into a static, so it
        // lives as long as this MarkdownConfig or the program.
        return fallback;
    }

    // Each returns the filed object of its class or a static default, so a valid reference always
    // comes back.
    const PConfig &p() const;
    const PreConfig &pre() const;
    const CodeConfig &code() const;
    const LinkConfig &a() const;
    const ImgConfig &img() const;
    const CheckBoxConfig &input() const;
    const ListConfig &li() const;
    const TableConfig &table() const;
    const BlockquoteConfig &blockquote() const;
    const HrConfig &hr() const;
    const H1Config &h1() const;
    const H2Config &h2() const;
    const H3Config &h3() const;
    const H4Config &h4() const;
    const H5Config &h5() const;
    const H6Config &h6() const;
    // The heading config of a level from 1 to 6.
    const HeadingConfig &heading(int level) const;

    // A shared instance with no filed objects, so every accessor yields its defaults.
    static const MarkdownConfig &defaultConfig();

private:
    // Holds const objects by shared_ptr, so copies of a MarkdownConfig share the same configs.
    QMap<QString, std::shared_ptr<const WidgetConfig>> m_configs;
};
