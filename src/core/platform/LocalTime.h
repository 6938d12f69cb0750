#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

class Clock;

// A local wall-clock time with microseconds, as the notebook files store it: ISO 8601
// text without a zone, "2025-03-01T14:05:09.123" or, when the microseconds are not zero,
// "2025-03-01T14:05:09.123456". Texts of this form sort in time order.
class LocalTime
{
public:
    LocalTime() = default;
    LocalTime(QDate date, qint64 microsecondOfDay);

    static LocalTime now();
    static LocalTime now(const Clock &clock);
    // Microseconds since the Unix epoch, in local time.
    static LocalTime fromMicrosSinceEpoch(qint64 micros);
    // Accepts the stored form and the usual ISO 8601 variants (space instead of "T",
    // seconds or fraction missing, a date alone, a zone which is converted to local time).
    static std::optional<LocalTime> parse(const QString &text);
    static LocalTime fromDateTime(const QDateTime &dateTime);

    bool isValid() const { return m_date.isValid(); }
    QString toIsoString() const;
    QDateTime toDateTime() const;
    QDate date() const { return m_date; }
    qint64 microsecondOfDay() const { return m_micros; }

    std::strong_ordering operator<=>(const LocalTime &other) const;
    bool operator==(const LocalTime &other) const = default;

private:
    QDate m_date;
    qint64 m_micros = 0;
};
