#pragma once

#include "gui/theme/ThemeColors.h"

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

class QWidget;

// The look of the application: light or dark mode and one colour scheme, loaded from and
// stored in the preferences ("dark_mode", "theme_scheme") and applied to the whole
// application at once as a palette on the Fusion style, with fonts that carry the CJK
// fallback list. The generated style sheet (shapes and the roles a palette has no place
// for) is applied to the subtrees that ask for it, not to the application: a sheet on the
// application re-polishes every widget on each switch, which takes seconds with a long chat.
class ThemeController : public QObject
{
    Q_OBJECT

public:
    static const QStringList kCjkFallbackFamilies;

    explicit ThemeController(QObject *parent = nullptr);
    ~ThemeController() override;

    // The process-wide instance (nullptr before start-up registers one). Registering
    // loads the stored choice and applies it.
    static ThemeController *instance();
    static void registerInstance(ThemeController *controller);

    const ThemeColors &colors() const { return m_colors; }
    // The roles every widget draws with: the running controller's, or, where none runs
    // (tests, tools), the default scheme's in the mode of the application palette.
    static const ThemeColors &current();
    static const ThemeColors &fallback(bool dark);
    // Marks `widget` with a role of the sheet ("error": error fill under on-error text for
    // buttons, error text for labels; "errorText": error text on no fill; "text": a text
    // button in the primary colour) and puts the same
    // colours in its palette, for widgets that no sheet reaches.
    static void setRole(QWidget *widget, const QString &role);
    // A selected list row: the primary container at 40 % over the list's base.
    static QColor selectedRow(const ThemeColors &colors);
    // The one colour of keyboard focus rings: the primary role, which keeps at least 3:1
    // against every surface in every scheme, light and dark.
    static QColor focusColor(const ThemeColors &colors) { return colors.primary; }
    // Only the focus rings, for the main window (which keeps the platform style otherwise):
    // icon buttons and the chat list, in focusColor.
    static QString focusStyleSheet(const ThemeColors &colors);
    bool isDark() const { return m_dark; }
    bool isDarkMode() const { return m_dark; }
    QString scheme() const { return m_scheme; }
    QString currentScheme() const { return m_scheme; }

    // Choose a scheme by its exact name (unknown names are ignored) and store it.
    void setScheme(const QString &name);
    void setDark(bool dark);
    // Switches between light and dark and stores the new mode.
    void toggleTheme();

    // The roles of both modes of the current scheme.
    ThemeColors lightTheme() const;
    ThemeColors darkTheme() const;

    // The application palette and style sheet made from a set of roles.
    static QPalette palette(const ThemeColors &colors);
    static QString styleSheet(const ThemeColors &colors);
    // The sheet of the current theme.
    const QString &appStyleSheet() const { return m_styleSheet; }
    // Gives `root` and its children the sheet, now and after every switch.
    void applyStyleSheet(QWidget *root);
    // A copy of `font` whose families end with the CJK fallback list.
    static QFont _applyFallback(const QFont &font);

    void _loadThemeSettings();

signals:
    void themeChanged();

private:
    void _updateTheme();
    void _patchFonts();
    QString _sheetWithImages() const;

    QString m_scheme = QStringLiteral("material");
    bool m_dark = false;
    ThemeColors m_colors;
    QString m_styleSheet;
};
