/*
 * Implements the typed preference API over one lazily created PreferenceStore. Reads fetch the
 * stored JSON value and convert it, returning the caller's default and logging when the kind does
 * not fit; writes store the value as its own JSON kind and log any failure from the store. Batch
 * brackets the store's beginBatch and endBatch so several writes save the file once.
 */
#include "core/settings/AppSetting.h"

#include "core/platform/Logging.h"

#include <QDir>

#include <charconv>
#include <cmath>
#include <memory>

namespace {

std::unique_ptr<PreferenceStore> &storeSlot()
{
    // A function-local static, so the store is built on first use and reloadForTesting can reset
    // it.
    static std::unique_ptr<PreferenceStore> store;
    return store;
}

bool writeValue(const QString &key, PreferenceStore::Json value, const QString &errorPrefix)
{
    QString error;
    if (AppSetting::_getPrefs().setValue(key, std::move(value), &error))
        return true;
    Logging::line(lcSettings, errorPrefix + error);
    return false;
}

} // namespace

PreferenceStore &AppSetting::_getPrefs()
{
    auto &slot = storeSlot();
    // Built once, at preferences.json in the store's default directory; the store's constructor
    // reads the file.
    if (!slot)
        slot = std::make_unique<PreferenceStore>(
            QDir(PreferenceStore::defaultDirectory()).filePath(QStringLiteral("preferences.json")));
    return *slot;
}

void AppSetting::reloadForTesting()
{
    // The next _getPrefs call builds a new store and reads the file again, picking up a changed
    // configuration folder.
    storeSlot().reset();
}

AppSetting::Batch::Batch()
{
    AppSetting::_getPrefs().beginBatch();
}

AppSetting::Batch::~Batch()
{
    QString error;
    // The save happens here when the outermost batch ends with changes pending; a failure is only
    // logged.
    if (!AppSetting::_getPrefs().endBatch(&error))
        Logging::line(lcSettings, QStringLiteral("Error setting string config: ") + error);
}

QString AppSetting::typeName(const PreferenceStore::Json &value)
{
    if (value.is_string())
        return QStringLiteral("String");
    if (value.is_boolean())
        return QStringLiteral("bool");
    if (value.is_number_integer())
        return QStringLiteral("int");
    if (value.is_number_float())
        return QStringLiteral("double");
    if (value.is_array())
        return QStringLiteral("List");
    if (value.is_object())
        return QStringLiteral("Map");
    return QStringLiteral("Null");
}

QString AppSetting::textForm(const PreferenceStore::Json &value)
{
    // Strings come back without quotes, while arrays and objects fall through to their compact
    // JSON text.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer())
        return QString::number(value.get<qint64>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            return QStringLiteral("NaN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        char buf[64];
        // to_chars gives the shortest text that reads back as the same double, so 5.0 prints as
        // "5" and gets ".0" added, while 2.5 or a text with an exponent stays as it is.
        const auto res = std::to_chars(buf, buf + sizeof buf, d);
        QString text = QString::fromLatin1(buf, res.ptr - buf);
        // Whole reals keep a fractional part, as "5.0".
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    return QString::fromStdString(value.dump());
}

std::optional<qint64> AppSetting::parseInt(const QString &text)
{
    // Accepts surrounding whitespace, one sign, an optional 0x or 0X prefix and then only digits
    // of that base: "-0x10" gives -16, while "0x", "+" or "1_000" give nothing.
    QString s = text.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-')) {
        negative = s.front() == QLatin1Char('-');
        s.remove(0, 1);
    }
    int base = 10;
    if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        s.remove(0, 2);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Checked by hand so only plain digits of the chosen base reach toULongLong.
    for (const QChar c : s) {
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                   : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong magnitude = s.toULongLong(&ok, base);
    // Fails when the digits overflow 64 unsigned bits.
    if (!ok)
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further: "-9223372036854775808" is accepted,
        // "9223372036854775808" is not.
        if (magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        // Negated as unsigned so a magnitude of 2^63 maps to the minimum qint64 without a signed
        // overflow.
        return static_cast<qint64>(0 - magnitude);
    }
    if (magnitude > qulonglong(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(magnitude);
}

QString AppSetting::getUserStringConfig(const QString &key, const QString &defaultValue)
{
    const auto value = _getPrefs().value(key);
    if (!value)
        return defaultValue;
    // Every stored kind has a text form, so once the key exists this read never falls back.
    return textForm(*value);
}

bool AppSetting::getUserBoolConfig(const QString &key, bool defaultValue)
{
    const auto value = _getPrefs().value(key);
    if (!value)
        return defaultValue;
    if (value->is_boolean())
        return value->get<bool>();
    // Text is true only when it reads "true" in any letter case; any other text, such as "yes" or
    // "1", is false without a log.
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>()).toLower() == QLatin1String("true");
    // Any non-zero integer is true.
    if (value->is_number_integer())
        return value->get<qint64>() != 0;
    // Floats, arrays and objects are logged and give the default.
    Logging::line(lcSettings, QStringLiteral("Invalid type for bool config: ") + typeName(*value));
    return defaultValue;
}

qint64 AppSetting::getUserIntConfig(const QString &key, qint64 defaultValue)
{
    const auto value = _getPrefs().value(key);
    if (!value)
        return defaultValue;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_string()) {
        // Text that does not parse falls through to the log and the default.
        if (const auto parsed = parseInt(QString::fromStdString(value->get<std::string>())))
            return *parsed;
    } else if (value->is_number_float()) {
        const double d = value->get<double>();
        // 9.2e18 stays below the qint64 maximum of about 9.22e18, so the truncation cannot
        // overflow; -2.7 gives -2.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return static_cast<qint64>(std::trunc(d));
    }
    Logging::line(lcSettings, QStringLiteral("Invalid type for int config: ") + typeName(*value));
    return defaultValue;
}

bool AppSetting::setUserStringConfig(const QString &key, const QString &value)
{
    return writeValue(key, value.toStdString(), QStringLiteral("Error setting string config: "));
}

bool AppSetting::setUserBoolConfig(const QString &key, bool value)
{
    return writeValue(key, value, QStringLiteral("Error setting bool config: "));
}

bool AppSetting::setUserIntConfig(const QString &key, qint64 value)
{
    return writeValue(key, value, QStringLiteral("Error setting int config: "));
}

bool AppSetting::isConfigExist(const QString &key)
{
    return _getPrefs().contains(key);
}

bool AppSetting::removeConfig(const QString &key)
{
    QString error;
    // Removing a key that is not there succeeds without writing the file.
    if (_getPrefs().remove(key, &error))
        return true;
    Logging::line(lcSettings, QStringLiteral("Error removing config: ") + error);
    return false;
}
