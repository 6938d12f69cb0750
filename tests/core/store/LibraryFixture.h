#pragma once

#include "core/store/DatabaseService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A fresh support directory per test with its own DatabaseService on it.
class LibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString storageDir() const;
    QString filePath(const QString &notebook) const;

    // Runs the sqlite3 program on a file and returns its standard output (trimmed).
    static QString sqlite3(const QString &file, const QString &sql);

    static QByteArray fileBytes(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);

    // A chat or folder record ready for insertNote.
    static Note makeNote(const QString &title, int isFolder, const QString &parentId, const QString &time);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DatabaseService> m_db;
    QByteArray m_previousSupportDir;
};
