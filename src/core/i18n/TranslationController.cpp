/*
 * Loads locale files into per-locale key → text tables, picks the interface language at start-up,
 * switches it later and answers lookups, including those from the free trText. Each file's nested
 * JSON is flattened into dotted keys and kept in m_translations; m_lookupTables is the copy that
 * text actually searches. A process-wide pointer set by registerInstance lets trText and
 * AppTranslations reach the controller; before one is registered they fall back to the key or an
 * empty map. Each locale choice also sets the default QLocale, so number formatting elsewhere
 * follows the chosen language.
 */
#include "core/i18n/TranslationController.h"

#include "core/platform/Assets.h"
#include "core/platform/Logging.h"
#include "core/settings/AppSetting.h"
#include "core/settings/Prefs.h"

#include <QFile>

#include <stdexcept>

namespace {

// Not owned: registerInstance only stores the pointer.
TranslationController *g_instance = nullptr;

QString localeFilePath(const QString &code)
{
    return Assets::path(QStringLiteral("locales/") + code + QStringLiteral(".json"));
}

QString languageOf(const QString &code)
{
    // The part before the first underscore: "zh_TW" gives "zh", and a code without an underscore
    // gives itself.
    return code.section(QLatin1Char('_'), 0, 0);
}

QString jsonTextForm(const nlohmann::ordered_json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    // Values that are not strings are turned to text by AppSetting::textForm.
    return AppSetting::textForm(v);
}

} // namespace

const QStringList TranslationController::kSupportedLocales = {
    QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("de_DE"),
    QStringLiteral("ja_JP"), QStringLiteral("es_ES"), QStringLiteral("fr_FR"), QStringLiteral("pt_BR"),
    QStringLiteral("it_IT"), QStringLiteral("ko_KR")};

TranslationController::TranslationController(QObject *parent)
    : QObject(parent)
{
}

TranslationController *TranslationController::instance()
{
    return g_instance;
}

void TranslationController::registerInstance(TranslationController *controller)
{
    g_instance = controller;
}

void TranslationController::_flattenMap(const QString &prefix, const nlohmann::ordered_json &source, Table &target)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // Nested objects become dotted keys: {"markdown": {"long_run_cut": …}} yields
        // "markdown.long_run_cut".
        const QString full = prefix.isEmpty() ? key : prefix + QLatin1Char('.') + key;
        const auto &value = it.value();
        if (value.is_object())
            _flattenMap(full, value, target);
        else if (!value.is_null())
            target.insert(full, jsonTextForm(value));
    }
}

void TranslationController::_loadLocale(const QString &code)
{
    try {
        QFile file(localeFilePath(code));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                ("Unable to load asset: " + localeFilePath(code) + " (" + file.errorString() + ")").toStdString());
        const QByteArray data = file.readAll();
        // Parse errors from nlohmann::json are exceptions derived from std::exception and reach
        // the handler below, as do the two explicit throws.
        const auto json = nlohmann::ordered_json::parse(data.constData(), data.constData() + data.size());
        if (!json.is_object())
            throw std::runtime_error("the locale file is not a JSON object");
        Table table;
        _flattenMap(QString(), json, table);
        // A table is stored only when the whole file was read and parsed; a later load of the same
        // code replaces it.
        m_translations.insert(code, table);
    } catch (const std::exception &e) {
        Logging::line(lcTranslation, QStringLiteral("Error loading locale file ") + code + QStringLiteral(": ") +
                                         QString::fromUtf8(e.what()));
        // A failed locale loads "en_US" instead, once; a failure of "en_US" itself is only logged,
        // which ends the recursion.
        if (code != QLatin1String("en_US"))
            _loadLocale(QStringLiteral("en_US"));
    }
}

void TranslationController::applyToolkitLocale(const QString &code)
{
    const QString language = code.section(QLatin1Char('_'), 0, 0);
    const QString country = code.section(QLatin1Char('_'), 1, 1);
    QLocale::setDefault(QLocale(country.isEmpty() ? language : language + QLatin1Char('_') + country));
}

void TranslationController::initTranslations(const QLocale &system)
{
    try {
        QString code = Prefs::appLanguage.value();
        if (code.isEmpty()) {
            // QLocale already reports current codes for deprecated ones ("iw" → "he").
            const QString name = system.name();
            const QString language = name.section(QLatin1Char('_'), 0, 0);
            QString country = name.section(QLatin1Char('_'), 1, 1);
            if (country.isEmpty())
                country = QStringLiteral("US");
            code = language + QLatin1Char('_') + country;
            // Example: a system name "de_AT" is kept only when its file exists, and a name with no
            // country such as "de" becomes "de_US"; either way, without a file the choice is
            // "en_US".
            if (!QFile::exists(localeFilePath(code)))
                code = QStringLiteral("en_US");
            Prefs::appLanguage.set(code);
        } else if (!code.contains(QLatin1Char('_'))) {
            // Only a remote configuration can store a code without a country.
            code = QStringLiteral("en_US");
        }
        // The code becomes current even when its file fails to load; lookups then find the "en_US"
        // table loaded in its place.
        _loadLocale(code);
        m_currentLocale = code;
        // At start-up every loaded table is searched, so an "en_US" table loaded here stays
        // reachable.
        m_lookupTables = m_translations;
        applyToolkitLocale(code);
        emit currentLocaleChanged(code);
    } catch (const std::exception &e) {
        Logging::line(lcTranslation, QStringLiteral("Error initializing translations: ") + QString::fromUtf8(e.what()));
    }
}

void TranslationController::changeLocale(const QString &code)
{
    _loadLocale(code);
    // After a failed load the fallback may have loaded "en_US", but the requested code is still
    // missing, so nothing switches.
    if (!m_translations.contains(code))
        return;
    const QString previous = m_currentLocale;
    Prefs::appLanguage.set(code);
    m_currentLocale = code;
    m_lookupTables = {{code, m_translations.value(code)}};
    applyToolkitLocale(code);
    // The previous table is dropped so only the current language stays loaded; switching to the
    // same code keeps the freshly loaded table.
    if (previous != code)
        m_translations.remove(previous);
    emit currentLocaleChanged(code);
}

QString TranslationController::text(const QString &key) const
{
    const auto current = m_lookupTables.constFind(m_currentLocale);
    if (current != m_lookupTables.cend()) {
        const auto it = current->constFind(key);
        if (it != current->cend())
            return *it;
    }
    const QString language = languageOf(m_currentLocale);
    // QMap iterates in key order, so among several same-language tables the alphabetically first
    // that holds the key wins: for "zh_TW", "zh_CN" is tried.
    for (auto table = m_lookupTables.cbegin(); table != m_lookupTables.cend(); ++table) {
        if (table.key() != m_currentLocale && languageOf(table.key()) == language) {
            const auto it = table->constFind(key);
            if (it != table->cend())
                return *it;
        }
    }
    const auto english = m_lookupTables.constFind(QStringLiteral("en_US"));
    if (english != m_lookupTables.cend()) {
        const auto it = english->constFind(key);
        if (it != english->cend())
            return *it;
    }
    // An unknown key shows as itself.
    return key;
}

QString trText(const QString &key, const TranslationParams &params)
{
    const TranslationController *controller = TranslationController::instance();
    QString text = controller ? controller->text(key) : key;
    // Each pair is replaced in list order throughout the text: "@count" with {"count", "12"}
    // becomes "12".
    for (const auto &[name, value] : params)
        text.replace(QLatin1Char('@') + name, value);
    return text;
}

QMap<QString, TranslationController::Table> AppTranslations::keys()
{
    const TranslationController *controller = TranslationController::instance();
    // These are all loaded tables, not the lookup copy.
    return controller ? controller->translations() : QMap<QString, TranslationController::Table>{};
}
