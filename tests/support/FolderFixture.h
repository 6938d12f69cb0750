#pragma once

#include "TestProfile.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"
#include "core/store/DatabaseService.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <ostream>

// A temporary profile with one notebook, "Book" (holding its first chat "Default"), and
// the English texts of the locale files.
class FolderFixture : public ::testing::Test
{
protected:
    inline static const QString kBook = QStringLiteral("Book");

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VELMORA_ASSETS_DIR"))
            qputenv("VELMORA_ASSETS_DIR", VELMORA_SOURCE_DIR "/assets");
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        m_db.initialize();
        m_db.createLocalNotebook(kBook);
        m_defaultChat = m_db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC")).value(0);
    }
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    Notebook notebook() const { return {kBook, kBook, QStringLiteral("local")}; }

    // Inserts a chat or folder; `second` orders the creation times.
    QString add(const QString &title, int isFolder, const QString &parent, int second = 0)
    {
        Note note;
        note.title = title;
        note.content = QString(QLatin1String(""));
        note.tags = QString(QLatin1String(""));
        note.parentId = parent;
        note.isFolder = isFolder;
        note.createdAt =
            *LocalTime::parse(QStringLiteral("2024-05-01T10:00:%1.000").arg(second, 2, 10, QLatin1Char('0')));
        note.updatedAt = note.createdAt;
        return m_db.insertNote(kBook, note);
    }

    // Writes a row as a crafted file could hold it, with an id of our choosing.
    void addRaw(const QString &id, const QString &title, int isFolder, const QString &parent)
    {
        m_db._switchDatabase(kBook)
            .prepare(
                QStringLiteral("INSERT INTO titleitems (id, title, content, tags, parent_id, is_folder, created_at, "
                               "updated_at) VALUES (?, ?, '', '', ?, ?, '2024-05-01T09:00:00.000', "
                               "'2024-05-01T09:00:00.000')"))
            .bindAll(id, title, parent, isFolder)
            .run();
    }

    Note note(const QString &id) { return m_db.getNote(kBook, id); }

    QStringList childTitles(const QString &parent)
    {
        QStringList out;
        for (const Note &child : m_db.getNotes(kBook, parent, QStringLiteral("title ASC")))
            out.append(child.title);
        return out;
    }

    // The stored row of a node, every column, for before/after comparisons.
    RowMap row(const QString &id)
    {
        auto query = m_db._switchDatabase(kBook).prepare(QStringLiteral("SELECT * FROM titleitems WHERE id = ?"));
        query.bind(1, id);
        return query.step() ? query.row() : RowMap();
    }

    TestProfile m_profile;
    TranslationController m_translations;
    DatabaseService m_db;
    Note m_defaultChat;
};
