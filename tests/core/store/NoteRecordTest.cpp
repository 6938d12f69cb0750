/*
 * Checks how LocalTime parses and formats text, and how Note records convert to and from column
 * maps. The LocalTime cases fix the stored text form: milliseconds are always written,
 * microseconds only when non-zero, digits past six are dropped, and date-only or space-separated
 * input is accepted. Impossible dates, hours, or junk in the fraction are rejected. The Note cases
 * fix the column order of toMap, defaults for absent columns, equality by id, copyWith, and
 * std::runtime_error on columns of the wrong kind.
 */
#include "core/platform/LocalTime.h"
#include "core/store/Note.h"

#include <gtest/gtest.h>

namespace {

// Leaves out content, tags, parent_id and notebook_id so fromMap's defaults show. created_at has
// millisecond precision and updated_at has microsecond precision, so both text forms round-trip.
RowMap validRow()
{
    return RowMap{{QStringLiteral("id"), QStringLiteral("abcdef12")},
                  {QStringLiteral("title"), QStringLiteral("T")},
                  {QStringLiteral("is_folder"), QVariant::fromValue<qint64>(1)},
                  {QStringLiteral("created_at"), QStringLiteral("2025-03-01T14:05:09.123")},
                  {QStringLiteral("updated_at"), QStringLiteral("2025-03-01T14:05:09.123456")}};
}

} // namespace

TEST(LocalTime, WritesMillisecondsAndMicrosecondsOnlyWhenNotZero)
{
    // Each case pairs input text with the text toIsoString must produce. For example, ".123000"
    // has a zero microsecond part and becomes ".123", while ".000001" keeps all six digits.
    const struct
    {
        const char *text;
        const char *stored;
    } cases[] = {
        {"2025-03-01T14:05:09.123456", "2025-03-01T14:05:09.123456"},
        {"2025-03-01T14:05:09.123000", "2025-03-01T14:05:09.123"},
        {"2025-03-01T14:05:09.000001", "2025-03-01T14:05:09.000001"},
        {"2025-03-01T14:05:09", "2025-03-01T14:05:09.000"},
        {"2025-03-01 14:05:09.5", "2025-03-01T14:05:09.500"},
        {"2025-03-01T14:05:09.1234567", "2025-03-01T14:05:09.123456"},
        {"2025-03-01", "2025-03-01T00:00:00.000"},
    };
    for (const auto &c : cases) {
        const auto parsed = LocalTime::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->toIsoString(), QString::fromLatin1(c.stored)) << c.text;
    }
    // The rejected inputs include 2025-02-30, hour 24 with and without a fraction, hour 25, month
    // 13, and letters inside or after the fraction.
    for (const char *bad : {"", "yesterday", "2025-13-01T00:00:00", "2025-02-30T00:00:00", "2025-03-01T25:00:00",
                            "2025-03-01T14:05:09.123abc", "2025-02-30T00:00:00.000", "2025-03-01T24:00:00.000",
                            "2025-03-01T14:05:09.12x456"})
        EXPECT_FALSE(LocalTime::parse(QString::fromLatin1(bad)).has_value()) << bad;

    // A zoned time is read as the same instant in local time.
    const auto utc = LocalTime::parse(QStringLiteral("2025-03-01T14:05:09.123456Z"));
    ASSERT_TRUE(utc.has_value());
    // QTime holds only milliseconds, so the expected text is Qt's own UTC-to-local conversion with
    // the three microsecond digits "456" appended.
    const QDateTime expected = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123), Qt::UTC).toLocalTime();
    EXPECT_EQ(utc->toIsoString(), expected.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("456"));
}

TEST(LocalTime, TextOrderIsTimeOrder)
{
    // Two successive now() values must be ordered, their texts must sort the same way, and parsing
    // the text must give back an equal value.
    const LocalTime a = LocalTime::now();
    const LocalTime b = LocalTime::now();
    EXPECT_LE(a, b);
    EXPECT_LE(a.toIsoString(), b.toIsoString());
    EXPECT_EQ(LocalTime::parse(a.toIsoString()), a);
    // Values one microsecond apart compare as less, so comparison uses microseconds.
    EXPECT_LT(*LocalTime::parse(QStringLiteral("2025-03-01T14:05:09.123")),
              *LocalTime::parse(QStringLiteral("2025-03-01T14:05:09.123001")));
}

TEST(NoteRecord, MapRoundTripKeepsKeyOrderAndValues)
{
    const Note note = Note::fromMap(validRow());
    EXPECT_EQ(note.parentId, QStringLiteral("0"));
    EXPECT_FALSE(note.content.has_value());
    EXPECT_FALSE(note.notebookId.has_value());
    const RowMap map = note.toMap();
    // The expected list is not alphabetical, so this checks the column order toMap writes as well
    // as the column names.
    EXPECT_EQ(map.keys(),
              (QStringList{QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("content"),
                           QStringLiteral("tags"), QStringLiteral("parent_id"), QStringLiteral("is_folder"),
                           QStringLiteral("notebook_id"), QStringLiteral("created_at"), QStringLiteral("updated_at")}));
    EXPECT_EQ(map.value(QStringLiteral("updated_at")).toString(), QStringLiteral("2025-03-01T14:05:09.123456"));
    EXPECT_EQ(map.value(QStringLiteral("created_at")).toString(), QStringLiteral("2025-03-01T14:05:09.123"));
    // Reading the map back and writing it again must give an identical map.
    EXPECT_EQ(Note::fromMap(map).toMap(), map);

    EXPECT_EQ(note.toString(), QStringLiteral("Note(id: abcdef12, title: T, isFolder: 1, parentId: 0)"));
    // Fields left out of the designated initializer keep the source's values, as the createdAt
    // check shows.
    const Note renamed = note.copyWith({.title = QStringLiteral("U"), .parentId = QStringLiteral("p")});
    EXPECT_EQ(renamed.title, QStringLiteral("U"));
    EXPECT_EQ(renamed.parentId, QStringLiteral("p"));
    EXPECT_EQ(renamed.createdAt, note.createdAt);
    // The renamed record still equals the source because only the id is compared; a different id
    // makes them unequal.
    EXPECT_EQ(renamed, note); // equality is by id
    EXPECT_NE(note.copyWith({.id = QStringLiteral("other")}), note);
}

TEST(NoteRecord, WrongKindsFail)
{
    const struct
    {
        const char *key;
        QVariant value;
    } cases[] = {
        {"title", QVariant()},
        {"title", QVariant::fromValue<qint64>(3)},
        {"is_folder", QStringLiteral("1")},
        {"is_folder", QVariant()},
        {"created_at", QStringLiteral("not a time")},
        {"updated_at", QVariant::fromValue<qint64>(1700000000)},
    };
    for (const auto &c : cases) {
        RowMap row = validRow();
        // insert replaces the existing key, so exactly one column is wrong in each row.
        row.insert(QString::fromLatin1(c.key), c.value);
        EXPECT_THROW(Note::fromMap(row), std::runtime_error) << c.key;
    }
}
