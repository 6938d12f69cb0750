/*
 * Gives each store test a fresh temporary directory, named by the VELMORA_SUPPORT_DIR environment
 * variable, and a DatabaseService initialized there. TearDown destroys the service before
 * restoring the variable. Helpers build notebook file paths under that directory, run the sqlite3
 * program against a file, read and write raw bytes, and build Note records from time text.
 */
#include "LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

void LibraryFixture::SetUp()
{
    // Saved so TearDown can put the variable back once the test ends.
    m_previousSupportDir = qgetenv("VELMORA_SUPPORT_DIR");
    m_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_dir->isValid());
    // The notebook files the tests inspect through storageDir() sit under this directory, so the
    // variable is set before the service is created and initialized.
    qputenv("VELMORA_SUPPORT_DIR", m_dir->path().toUtf8());
    m_db = std::make_unique<DatabaseService>();
    m_db->initialize();
}

void LibraryFixture::TearDown()
{
    // The service is destroyed first, while the temporary directory still exists and the variable
    // still points at it.
    m_db.reset();
    qputenv("VELMORA_SUPPORT_DIR", m_previousSupportDir);
}

QString LibraryFixture::storageDir() const
{
    return m_dir->path() + QStringLiteral("/velmora/conversations");
}

QString LibraryFixture::filePath(const QString &notebook) const
{
    return storageDir() + QLatin1Char('/') + notebook + QStringLiteral(".covdata");
}

QString LibraryFixture::sqlite3(const QString &file, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file, sql});
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function that returns
    // a value; a failure is recorded and whatever output exists is still returned.
    EXPECT_TRUE(process.waitForFinished(30000)) << "sqlite3 did not finish";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString() << " for " << sql.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray LibraryFixture::fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty byte array.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

void LibraryFixture::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT is allowed here because the function returns void; on failure it returns before
    // writing.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

Note LibraryFixture::makeNote(const QString &title, int isFolder, const QString &parentId, const QString &time)
{
    Note note;
    note.title = title;
    note.content = QString();
    note.tags = QString();
    note.parentId = parentId;
    note.isFolder = isFolder;
    // The optional is dereferenced, so time must be text LocalTime::parse accepts.
    note.createdAt = *LocalTime::parse(time);
    note.updatedAt = note.createdAt;
    return note;
}
