/*
 * Holds a local wall-clock time as a date plus microseconds since midnight. It converts from epoch
 * microseconds, QDateTime and text, and back to ISO text or QDateTime. Conversions through
 * QDateTime keep milliseconds, and the sub-millisecond part is added back afterwards. parse tries
 * a fixed-position reader for the stored form first, then a regular expression for other ISO 8601
 * variants, converting any zone given to local time. Ordering compares the Julian day, then the
 * microseconds.
 */
#include "core/platform/LocalTime.h"

#include "core/platform/Clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {
constexpr qint64 kMicrosPerDay = 86'400'000'000LL;
} // namespace

LocalTime::LocalTime(QDate date, qint64 microsecondOfDay)
    : m_date(date)
    , m_micros(microsecondOfDay)
{
}

LocalTime LocalTime::now()
{
    return now(*Clock::system());
}

LocalTime LocalTime::now(const Clock &clock)
{
    return fromMicrosSinceEpoch(clock.nowUs());
}

LocalTime LocalTime::fromMicrosSinceEpoch(qint64 micros)
{
    // For example, 1,500,123,456 µs splits into 1,500,123 ms for QDateTime, and the remaining 456
    // µs is added to the microsecond of day.
    const qint64 ms = micros / 1000;
    LocalTime t = fromDateTime(QDateTime::fromMSecsSinceEpoch(ms));
    t.m_micros += micros % 1000;
    return t;
}

LocalTime LocalTime::fromDateTime(const QDateTime &dateTime)
{
    const QDateTime local = dateTime.toLocalTime();
    // QTime counts milliseconds, so the result here is always a multiple of 1000.
    return LocalTime(local.date(), static_cast<qint64>(local.time().msecsSinceStartOfDay()) * 1000);
}

namespace {

int digitsAt(const QString &text, qsizetype at, qsizetype count)
{
    // Returns -1 at the first non-digit, which the caller treats as a rejection; otherwise the
    // value is never negative.
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The stored form ("2025-03-01T14:05:09.123" or with six fraction digits), read without
// a regular expression: lists read two of these per row.
std::optional<LocalTime> parseStoredForm(const QString &text)
{
    const qsizetype size = text.size();
    // A length of 23 means three fraction digits and 26 means six. The separators sit at fixed
    // positions and are checked before any digit is read.
    if ((size != 23 && size != 26) || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T' ||
        text.at(13) != u':' || text.at(16) != u':' || text.at(19) != u'.')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int fraction = digitsAt(text, 20, size - 20);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59 || fraction < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    // For example, "14:05:09.123" gives (14·60+5)·60+9 = 50,709 s, that is 50,709,000,000 µs, plus
    // 123·1000, so 50,709,123,000.
    const qint64 micros =
        ((hour * 60LL + minute) * 60 + second) * 1'000'000 + (size == 23 ? fraction * 1000LL : fraction);
    return LocalTime(date, micros);
}

} // namespace

std::optional<LocalTime> LocalTime::parse(const QString &text)
{
    if (auto stored = parseStoredForm(text))
        return stored;
    // Accepts a four-digit year or a signed six-digit year, then an optional time after "T" or a
    // space with optional colons and a "." or "," fraction, then an optional "Z" or ±hh[:mm] zone.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]\d{6}|\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Groups that did not match capture empty text, which toInt reads as 0, so a date alone means
    // midnight.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Digits beyond microseconds are dropped.
    const QString fraction = (m.captured(7) + QStringLiteral("000000")).left(6);
    const qint64 micros = ((hour * 60LL + minute) * 60 + second) * 1'000'000 + fraction.toLongLong();
    LocalTime result(date, micros);

    const QString zone = m.captured(8);
    if (!zone.isEmpty()) {
        int offsetSeconds = 0;
        if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            // For example, "+05:30" gives the digits "0530" and (5·60+30)·60 = 19,800 seconds.
            offsetSeconds = (digits.left(2).toInt() * 60 + digits.mid(2).toInt()) * 60;
            if (zone.startsWith(QLatin1Char('-')))
                offsetSeconds = -offsetSeconds;
        }
        // The zone conversion works in milliseconds, so the sub-millisecond remainder is added
        // back after fromDateTime.
        const QDateTime zoned(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(micros / 1000)),
                              QTimeZone(offsetSeconds));
        result = fromDateTime(zoned);
        result.m_micros += micros % 1000;
    }
    return result;
}

QString LocalTime::toIsoString() const
{
    if (!isValid())
        return QString();
    // Brings the value into one day's range, so the output is always a time of day.
    const qint64 micros = ((m_micros % kMicrosPerDay) + kMicrosPerDay) % kMicrosPerDay;
    const qint64 totalSeconds = micros / 1'000'000;
    const int year = m_date.year();
    // Years outside 0 to 9999 are written with a sign and six digits, the extended form that parse
    // accepts.
    QString out = (year >= 0 && year <= 9999) ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
                                              : QStringLiteral("%1%2")
                                                    .arg(year < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                                    .arg(std::abs(year), 6, 10, QLatin1Char('0'));
    out += QStringLiteral("-%1-%2T%3:%4:%5.%6")
               .arg(m_date.month(), 2, 10, QLatin1Char('0'))
               .arg(m_date.day(), 2, 10, QLatin1Char('0'))
               .arg(totalSeconds / 3600, 2, 10, QLatin1Char('0'))
               .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
               .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'))
               .arg((micros / 1000) % 1000, 3, 10, QLatin1Char('0'));
    // Three more digits are appended only when the microseconds are not zero, which keeps the text
    // at 23 or 26 characters.
    if (micros % 1000 != 0)
        out += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return out;
}

QDateTime LocalTime::toDateTime() const
{
    return QDateTime(m_date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(m_micros / 1000)));
}

std::strong_ordering LocalTime::operator<=>(const LocalTime &other) const
{
    // Compares the Julian day first, so the microsecond of day only breaks ties within one date.
    if (auto c = m_date.toJulianDay() <=> other.m_date.toJulianDay(); c != 0)
        return c;
    return m_micros <=> other.m_micros;
}
