/*
 * Holds the current theme and turns it into the application palette and a shared style sheet. A
 * scheme name and a dark flag choose a ThemeColors set through ThemeSchemes. Both are loaded from
 * Prefs when the controller is registered and written back by setScheme and toggleTheme.
 * _updateTheme rebuilds the palette and sheet and emits themeChanged, and every root passed to
 * applyStyleSheet answers that signal by taking the new sheet. The static helpers read the
 * registered instance. When none is registered, they use the default scheme, light or dark by the
 * application palette.
 */
#include "gui/theme/ThemeController.h"

#include "core/settings/Prefs.h"
#include "gui/app/Icons.h"
#include "gui/theme/ColorMix.h"
#include "gui/theme/ThemeSchemes.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QPointer>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWidget>

namespace {

// A QPointer becomes null when the registered controller is destroyed, so instance() returns null
// rather than a dangling pointer and current() falls back.
QPointer<ThemeController> s_instance;

QString rgba(const QColor &color)
{
    // Opaque colours are written as #rrggbb. Translucent ones use rgba() with alpha from 0 to 255,
    // so onSurface at 0.08 comes out with alpha 20.
    return color.alpha() == 255 ? color.name(QColor::HexRgb)
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alpha());
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// `over` laid on `base` at `alpha`: Material's state layers as opaque colours.
QColor blend(const QColor &base, const QColor &over, qreal alpha)
{
    // For example, a base channel of 1.0 under an over channel of 0.0 at alpha 0.38 gives 0.62.
    // The result is fully opaque.
    return QColor::fromRgbF(float(base.redF() * (1 - alpha) + over.redF() * alpha),
                            float(base.greenF() * (1 - alpha) + over.greenF() * alpha),
                            float(base.blueF() * (1 - alpha) + over.blueF() * alpha));
}

} // namespace

// _applyFallback appends these in this order after the base families, so characters the base face
// lacks are looked up in them.
const QStringList ThemeController::kCjkFallbackFamilies = {
    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK JP"),
    QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Serif CJK SC")};

ThemeController::ThemeController(QObject *parent)
    : QObject(parent)
    , m_colors(ThemeSchemes::colors(*ThemeSchemes::find(m_scheme), false))
{
}

ThemeController::~ThemeController() = default;

ThemeController *ThemeController::instance()
{
    return s_instance.data();
}

const ThemeColors &ThemeController::current()
{
    // With no controller registered, the colours come from the default scheme. Dark is chosen when
    // the application palette's window colour has a lightness below 128.
    if (const ThemeController *theme = instance())
        return theme->colors();
    // The cast checks for a widget application before QApplication::palette is read. Under a plain
    // core application the light set is used.
    const bool dark = qobject_cast<QApplication *>(QCoreApplication::instance()) &&
                      QApplication::palette().color(QPalette::Window).lightness() < 128;
    return fallback(dark);
}

const ThemeColors &ThemeController::fallback(bool dark)
{
    // Function-local statics are built once on first use and returned by reference, so callers may
    // hold onto them.
    static const ThemeColors light =
        ThemeSchemes::colors(*ThemeSchemes::find(Prefs::themeScheme.defaultValue()), false);
    static const ThemeColors darkColors =
        ThemeSchemes::colors(*ThemeSchemes::find(Prefs::themeScheme.defaultValue()), true);
    return dark ? darkColors : light;
}

// Sets both the palette and the role property the sheet matches with [role=...]. Any role other
// than the three named here, such as muted, changes only the property and leaves the palette as it
// was.
void ThemeController::setRole(QWidget *widget, const QString &role)
{
    const ThemeColors &c = current();
    widget->setProperty("role", role);
    QPalette p = widget->palette();
    if (role == QLatin1String("error")) {
        p.setColor(QPalette::Button, c.error);
        p.setColor(QPalette::ButtonText, c.onError);
        p.setColor(QPalette::WindowText, c.error);
    } else if (role == QLatin1String("errorText")) {
        p.setColor(QPalette::ButtonText, c.error);
    } else if (role == QLatin1String("text")) {
        p.setColor(QPalette::ButtonText, c.primary);
    }
    widget->setPalette(p);
    // A sheet matches properties when it polishes: polish again for a widget it already saw.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QColor ThemeController::selectedRow(const ThemeColors &colors)
{
    // Forty percent of the way from the lowest surface to primaryContainer. The sheet's
    // @selectedRow takes this same value.
    return mixColors(colors.surfaceContainerLowest, colors.primaryContainer, 0.4);
}

void ThemeController::registerInstance(ThemeController *controller)
{
    // Registering also loads the stored prefs and applies them, so the palette and fonts change
    // during this call. Passing null only clears the instance.
    s_instance = controller;
    if (controller)
        controller->_loadThemeSettings();
}

void ThemeController::_loadThemeSettings()
{
    m_dark = Prefs::darkMode.value();
    const QString stored = Prefs::themeScheme.value();
    // A stored name that find() rejects is replaced by the default, so m_scheme holds only an
    // accepted name or the default.
    m_scheme = ThemeSchemes::find(stored) ? stored : Prefs::themeScheme.defaultValue();
    _patchFonts();
    _updateTheme();
}

void ThemeController::setScheme(const QString &name)
{
    // An unknown name, or the scheme already in use, returns early with no write, no rebuild and
    // no themeChanged.
    if (!ThemeSchemes::find(name) || name == m_scheme)
        return;
    m_scheme = name;
    // A write that fails keeps the choice for this run (the store reports it).
    Prefs::themeScheme.set(name);
    _updateTheme();
}

void ThemeController::setDark(bool dark)
{
    // Going through toggleTheme means the pref is written and the theme rebuilt only when the mode
    // really changes.
    if (dark != m_dark)
        toggleTheme();
}

void ThemeController::toggleTheme()
{
    m_dark = !m_dark;
    Prefs::darkMode.set(m_dark);
    _updateTheme();
}

ThemeColors ThemeController::lightTheme() const
{
    return ThemeSchemes::colors(*ThemeSchemes::find(m_scheme), false);
}

ThemeColors ThemeController::darkTheme() const
{
    return ThemeSchemes::colors(*ThemeSchemes::find(m_scheme), true);
}

void ThemeController::_updateTheme()
{
    // m_colors is set first because both the sheet and the palette below are derived from it.
    m_colors = m_dark ? darkTheme() : lightTheme();
    m_styleSheet = styleSheet(m_colors);
    // Palette calls need a widget application. Without one, only the colours and the sheet are
    // updated.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(palette(m_colors));
        QToolTip::setPalette(palette(m_colors));
    }
    // Subtrees that carry the sheet take the new one now.
    emit themeChanged();
}

QString ThemeController::_sheetWithImages() const
{
    // A sheet draws arrows only from image files: one per colour, made from the icon font
    // when a subtree first asks (loading the font is not a start-up cost).
    static QTemporaryDir images;
    const QColor color = m_colors.onSurfaceVariant;
    // The name carries the colour's hex digits, so each colour gets its own file, and switching
    // back to a colour finds its file already saved.
    const QString arrow = images.path() + QStringLiteral("/arrow-%1.png").arg(color.name().mid(1));
    // If the temporary directory is unusable or the save fails, the sheet is returned without the
    // arrow rule and combo boxes show no arrow image.
    if (images.isValid() &&
        (QFile::exists(arrow) || Icons::pixmap(QStringLiteral("arrow_drop_down"), color, 20).save(arrow)))
        return m_styleSheet +
               QStringLiteral("QComboBox::down-arrow { image: url(%1); width: 20px; height: 20px; }\n").arg(arrow);
    return m_styleSheet;
}

QString ThemeController::focusStyleSheet(const ThemeColors &colors)
{
    // Carries the same focus rules as the full sheet, with the focus colour written as #rrggbb.
    return QStringLiteral("QToolButton:focus { border: 2px solid %1; border-radius: 8px; }\n"
                          "ChatTreeView { border: 2px solid transparent; border-radius: 8px; }\n"
                          "ChatTreeView:focus { border-color: %1; }\n")
        .arg(focusColor(colors).name(QColor::HexRgb));
}

void ThemeController::applyStyleSheet(QWidget *root)
{
    root->setStyleSheet(_sheetWithImages());
    // root is the connection's context, so the re-apply stops once root is destroyed.
    connect(this, &ThemeController::themeChanged, root, [this, root] { root->setStyleSheet(_sheetWithImages()); });
}

void ThemeController::_patchFonts()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    QApplication::setFont(_applyFallback(QApplication::font()));
    QToolTip::setFont(_applyFallback(QToolTip::font()));
}

QFont ThemeController::_applyFallback(const QFont &font)
{
    QFont patched = font;
    QStringList families = font.families();
    // An empty family list falls back to the font's single family name.
    if (families.isEmpty())
        families << font.family();
    // A generic name ("Sans Serif") is an alias only the system resolves: followed by real
    // families, the first real one would win, a CJK face for all text. Name the face it
    // stands for, so the CJK faces are loaded only for the characters they alone have.
    QFont first = font;
    first.setFamilies({families.first()});
    // QFontInfo reports the face actually matched. If that face is itself one of the CJK
    // fallbacks, the generic name is kept.
    const QString resolved = QFontInfo(first).family();
    if (!resolved.isEmpty() && !kCjkFallbackFamilies.contains(resolved))
        families.first() = resolved;
    // For example, a font listing only a generic name becomes its resolved face followed by all
    // five CJK faces. A list that already names some of them gains only the rest.
    for (const QString &family : kCjkFallbackFamilies)
        if (!families.contains(family))
            families << family;
    patched.setFamilies(families);
    return patched;
}

// Active and Inactive get the same colours, so a window looks the same when it loses focus. The
// Disabled group is derived below.
QPalette ThemeController::palette(const ThemeColors &c)
{
    QPalette p;
    auto both = [&p](QPalette::ColorRole role, const QColor &color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
    };
    both(QPalette::Window, c.surface);
    both(QPalette::WindowText, c.onSurface);
    both(QPalette::Base, c.surfaceContainerLowest);
    both(QPalette::AlternateBase, c.surfaceContainer);
    both(QPalette::Text, c.onSurface);
    both(QPalette::Button, c.surfaceContainerHigh);
    both(QPalette::ButtonText, c.onSurface);
    both(QPalette::BrightText, c.error);
    both(QPalette::Highlight, c.primary);
    both(QPalette::HighlightedText, c.onPrimary);
    both(QPalette::PlaceholderText, c.onSurfaceVariant);
    both(QPalette::Link, c.primary);
    both(QPalette::LinkVisited, c.tertiary);
    both(QPalette::ToolTipBase, c.surfaceContainerHighest);
    both(QPalette::ToolTipText, c.onSurface);
    both(QPalette::Light, c.surfaceContainerHighest);
    both(QPalette::Midlight, c.outlineVariant);
    both(QPalette::Mid, c.outlineVariant);
    both(QPalette::Dark, c.outline);
    both(QPalette::Shadow, c.scrim);

    // Disabled: Material's 38 % of on-surface for content, 12 % for containers.
    const QColor disabledText = blend(c.surface, c.onSurface, 0.38);
    const QColor disabledFill = blend(c.surface, c.onSurface, 0.12);
    // When disabled, backgrounds, frames, shadow and link colours keep their active values. Only
    // text and the Button and Highlight fills change.
    for (QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Light, QPalette::Midlight, QPalette::Mid,
          QPalette::Dark, QPalette::Shadow, QPalette::ToolTipBase, QPalette::Link, QPalette::LinkVisited})
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText,
          QPalette::HighlightedText, QPalette::ToolTipText, QPalette::BrightText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, disabledFill);
    p.setColor(QPalette::Disabled, QPalette::Highlight, disabledFill);
    return p;
}

QString ThemeController::styleSheet(const ThemeColors &c)
{
    // Only what the palette cannot say: shapes, and the roles of our own surfaces. Kept
    // short, since every widget of the application is matched against it.
    QString sheet = QStringLiteral(R"(
QToolTip { color: @onSurface; background-color: @surfaceContainerHighest; border: 1px solid @outlineVariant; padding: 4px 6px; border-radius: 4px; }
QToolButton[autoRaise="true"] { border: none; border-radius: 8px; padding: 4px; }
QToolButton[autoRaise="true"]:hover { background-color: @hover; }
QToolButton[autoRaise="true"]:pressed { background-color: @pressed; }
QToolButton[autoRaise="true"]:focus { border: 2px solid @focus; padding: 2px; }
#settingsNavigation QToolButton:focus { border: 2px solid @focus; }
ChatTreeView { border: 2px solid transparent; border-radius: 8px; }
ChatTreeView:focus { border-color: @focus; }
QComboBox { combobox-popup: 0; color: @onSurface; background-color: @surfaceContainerHighest; border: 1px solid @outline; border-radius: 6px; padding: 4px 10px; min-height: 24px; }
QComboBox:hover { border-color: @onSurface; }
QComboBox:focus { border: 2px solid @primary; padding: 3px 9px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 20px; border: none; }
QComboBox QAbstractItemView { color: @onSurface; background-color: @surfaceContainer; selection-background-color: @secondaryContainer; selection-color: @onSecondaryContainer; border: 1px solid @outlineVariant; outline: none; }
QPushButton { color: @onSecondaryContainer; background-color: @secondaryContainer; border: none; border-radius: 18px; padding: 8px 20px; }
QPushButton:hover { background-color: @secondaryHover; }
QPushButton:default { color: @onPrimary; background-color: @primary; }
QPushButton:default:hover { background-color: @primaryHover; }
QPushButton:disabled { color: @disabledText; background-color: @disabledFill; }
QPushButton:focus { border: 2px solid @onSurface; padding: 6px 18px; }
QPushButton[flat="true"] { color: @primary; background-color: transparent; }
QPushButton[flat="true"]:hover { background-color: @hover; }
QPushButton[flat="true"]:disabled { color: @disabledText; background-color: transparent; }
QPushButton[role="text"] { color: @primary; background-color: transparent; }
QPushButton[role="text"]:hover { background-color: @hover; }
QPushButton[role="muted"] { color: @onSurfaceVariant; background-color: transparent; }
QPushButton[role="error"] { color: @onError; background-color: @error; }
QPushButton[role="error"]:hover { background-color: @errorHover; }
QPushButton[role="error"]:disabled { color: @disabledText; background-color: @disabledFill; }
QPushButton[role="errorText"] { color: @error; background-color: transparent; }
QPushButton[role="errorText"]:hover { background-color: @hover; }
QLabel[role="error"] { color: @error; }
#promptList::item:selected { color: @onSurface; background-color: @selectedRow; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @outlineVariant; border-radius: 4px; min-height: 32px; margin: 1px; }
QScrollBar::handle:vertical:hover { background: @outline; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
#settingsPanel { background-color: @surfaceContainerLow; border-radius: 16px; }
#settingsNavigation { background-color: @surfaceContainer; border-top-left-radius: 16px; border-bottom-left-radius: 16px; }
#settingsNavigation QToolButton { border: none; border-radius: 16px; }
#settingsNavigation QToolButton:hover { background-color: @hover; }
#settingsNavigation QToolButton:checked { background-color: @secondaryContainer; }
#settingsPageTitle { color: @onSurface; }
#settingsSectionHeader { color: @primary; }
#settingsRowSubtitle, #aboutCopyright { color: @onSurfaceVariant; }
#aboutProductName { color: @primary; }
)");
    // Hover colours blend each container eight percent toward its on-colour: a channel of 0.9
    // toward 0.1 gives 0.836. The disabled entries repeat the palette's disabled colours.
    const QList<std::pair<QString, QColor>> roles = {
        {QStringLiteral("onSurfaceVariant"), c.onSurfaceVariant},
        {QStringLiteral("onSurface"), c.onSurface},
        {QStringLiteral("surfaceContainerHighest"), c.surfaceContainerHighest},
        {QStringLiteral("surfaceContainerLow"), c.surfaceContainerLow},
        {QStringLiteral("surfaceContainer"), c.surfaceContainer},
        {QStringLiteral("outlineVariant"), c.outlineVariant},
        {QStringLiteral("outline"), c.outline},
        {QStringLiteral("onSecondaryContainer"), c.onSecondaryContainer},
        {QStringLiteral("secondaryHover"), blend(c.secondaryContainer, c.onSecondaryContainer, 0.08)},
        {QStringLiteral("secondaryContainer"), c.secondaryContainer},
        {QStringLiteral("onPrimary"), c.onPrimary},
        {QStringLiteral("onError"), c.onError},
        {QStringLiteral("errorHover"), blend(c.error, c.onError, 0.08)},
        {QStringLiteral("error"), c.error},
        {QStringLiteral("selectedRow"), selectedRow(c)},
        {QStringLiteral("primaryHover"), blend(c.primary, c.onPrimary, 0.08)},
        {QStringLiteral("primary"), c.primary},
        {QStringLiteral("focus"), focusColor(c)},
        {QStringLiteral("hover"), withAlpha(c.onSurface, 0.08)},
        {QStringLiteral("pressed"), withAlpha(c.onSurface, 0.12)},
        {QStringLiteral("disabledText"), blend(c.surface, c.onSurface, 0.38)},
        {QStringLiteral("disabledFill"), blend(c.surface, c.onSurface, 0.12)},
        // Material's inverse roles: the light scheme's surface text on the dark one's, and back.
        {QStringLiteral("inverseOnSurface"), c.surfaceContainerLow},
        {QStringLiteral("inverseSurface"), c.onSurface},
    };
    // Longer names first, so "@onSurfaceVariant" is not taken for "@onSurface" + "Variant".
    for (const auto &[name, color] : roles)
        sheet.replace(QLatin1Char('@') + name, rgba(color));
    // Any @name without an entry in the list stays in the sheet as literal text.
    return sheet;
}
