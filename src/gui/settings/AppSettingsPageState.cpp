/*
 * Holds the general page's values and actions without widgets. The start-maximised value is cached
 * from Prefs. The announce setting, the theme values and the locale are read live from Prefs, the
 * ThemeController and the TranslationController, with fixed fallbacks when a controller is
 * missing. Every change and every theme switch emits changed. Language display names are rebuilt
 * in the current language whenever the locale changes.
 */
#include "gui/settings/AppSettingsPageState.h"

#include "core/i18n/TranslationController.h"
#include "core/settings/Prefs.h"
#include "gui/theme/ThemeController.h"
#include "gui/theme/ThemeSchemes.h"

AppSettingsPageState::AppSettingsPageState(QObject *parent)
    : QObject(parent)
{
    // Traditional Chinese shows the same flag as Simplified Chinese.
    const std::vector<std::pair<const char *, const char *>> table = {
        {"en_US", "🇺🇸"}, {"zh_CN", "🇨🇳"}, {"zh_TW", "🇨🇳"}, {"de_DE", "🇩🇪"}, {"ja_JP", "🇯🇵"},
        {"es_ES", "🇪🇸"}, {"fr_FR", "🇫🇷"}, {"pt_BR", "🇧🇷"}, {"it_IT", "🇮🇹"}, {"ko_KR", "🇰🇷"},
    };
    // Names are left empty here and filled by _updateLanguageDisplayItems on the next line.
    for (const auto &[code, flag] : table)
        m_languages.push_back({QString::fromLatin1(code), QString::fromUtf8(flag), QString()});
    _updateLanguageDisplayItems();
    // The changed signals sent during construction reach no page yet, because the page connects to
    // them only after this constructor returns.
    _initSettings();
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &AppSettingsPageState::changed);
    if (const TranslationController *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this,
                &AppSettingsPageState::_updateLanguageDisplayItems);
}

void AppSettingsPageState::_initSettings()
{
    m_startMaxWindow = Prefs::startMaxWindow.value();
    emit changed();
}

bool AppSettingsPageState::announceFullReply() const
{
    return Prefs::announceFullReply.value();
}

void AppSettingsPageState::setAnnounceFullReply(bool on)
{
    Prefs::announceFullReply.set(on);
    emit changed();
}

// The value is read back through _initSettings, so the cache matches what Prefs holds, and changed
// is emitted.
void AppSettingsPageState::setStartMaxWindow(bool on)
{
    Prefs::startMaxWindow.set(on);
    _initSettings();
}

bool AppSettingsPageState::isDarkMode() const
{
    const ThemeController *theme = ThemeController::instance();
    return theme && theme->isDarkMode();
}

void AppSettingsPageState::toggleDarkMode()
{
    if (ThemeController *theme = ThemeController::instance())
        theme->toggleTheme();
}

QStringList AppSettingsPageState::schemes()
{
    return ThemeSchemes::offeredNames();
}

QString AppSettingsPageState::currentScheme() const
{
    const ThemeController *theme = ThemeController::instance();
    // With no ThemeController, the stored preference's default scheme is reported.
    return theme ? theme->currentScheme() : Prefs::themeScheme.defaultValue();
}

void AppSettingsPageState::chooseScheme(const QString &scheme)
{
    if (ThemeController *theme = ThemeController::instance())
        theme->setScheme(scheme);
}

QString AppSettingsPageState::currentLocale() const
{
    const TranslationController *translations = TranslationController::instance();
    return translations ? translations->currentLocale() : QStringLiteral("en_US");
}

void AppSettingsPageState::chooseLanguage(const QString &code)
{
    if (TranslationController *translations = TranslationController::instance())
        translations->changeLocale(code);
    // Names are renewed here as well as on currentLocaleChanged, so they are updated even when no
    // TranslationController exists.
    _updateLanguageDisplayItems();
}

void AppSettingsPageState::_updateLanguageDisplayItems()
{
    for (Language &language : m_languages)
        language.name = trText(QStringLiteral("settings.general.language.locales.") + language.code);
    emit changed();
}
