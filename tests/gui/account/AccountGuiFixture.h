/*
 * A gtest fixture for widget-level account tests, built on AccountFixture. SetUp runs the base
 * setup, sets the app language to en_US, initialises the translations and registers them as the
 * current instance. TearDown undoes this in reverse: it waits for any profile action to end,
 * closes every top-level window, unregisters the translations and then runs the base teardown. The
 * static helpers find widgets by object name, counting only visible ones, and type into them,
 * click them or read them, so tests work through what a user could see.
 */
#pragma once

#include "AccountFixture.h"

#include "core/account/UserProfileState.h"
#include "core/i18n/TranslationController.h"
#include "gui/widgets/FormDialog.h"
#include "gui/widgets/Notification.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

// The account screens, driven through their widgets against the stand-in backend.
class AccountGuiFixture : public AccountFixture
{
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Written before initTranslations runs, so the language setting is already in place when
        // the translations are set up.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override
    {
        // An action still running when the network goes would never end and block the next.
        QTRY_VERIFY(!UserProfileState::isActionRunning());
        // Closing every top-level window also closes what a test left open; any window with
        // WA_DeleteOnClose is deleted as a result.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
        // Unregistered before the fixture is destroyed, so no registered pointer outlives
        // m_translations.
        TranslationController::registerInstance(nullptr);
        AccountFixture::TearDown();
    }

    // Returns the last visible match in findChildren's order, which searches recursively by object
    // name. A matching QObject that is not a widget always counts. Returns nullptr when nothing
    // visible matches.
    template <typename T> static T *child(QObject *root, const char *name)
    {
        T *found = nullptr;
        for (T *candidate : root->findChildren<T *>(QString::fromLatin1(name))) {
            // Hidden widgets are skipped, so a closed dialog that has not yet been deleted, or a
            // hidden error label, counts as absent.
            if (auto *w = qobject_cast<QWidget *>(candidate); w && !w->isVisible())
                continue;
            found = candidate;
        }
        return found;
    }

    // The open form dialog of that name (the newest visible one).
    static FormDialog *openDialog(QWidget *owner, const char *name)
    {
        FormDialog *found = nullptr;
        (void)QTest::qWaitFor([&] { return (found = child<FormDialog>(owner, name)) != nullptr; }, 3000);
        return found;
    }

    // The field is cleared first, so the typed text replaces the old text, and an empty string
    // leaves the field empty. A failed ASSERT here returns only from this helper, not from the
    // calling test.
    static void type(QWidget *root, const char *name, const QString &text)
    {
        auto *edit = child<QLineEdit>(root, name);
        ASSERT_TRUE(edit) << name;
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    static void click(QWidget *root, const char *name)
    {
        auto *button = child<QAbstractButton>(root, name);
        ASSERT_TRUE(button) << name;
        // A disabled button's click() does nothing, so the check makes such a click fail loudly
        // instead.
        ASSERT_TRUE(button->isEnabled()) << name;
        button->click();
    }

    static QString labelText(QWidget *root, const char *name)
    {
        auto *label = child<QLabel>(root, name);
        // The marker text makes any comparison against real text fail when the label is hidden or
        // missing.
        return label ? label->text() : QStringLiteral("<hidden>");
    }

    // The messages of the notifications shown on `window` so far.
    static QStringList notifications(QWidget *window)
    {
        QStringList shown;
        // The search is recursive, so notifications inside child dialogs are counted as well.
        for (Notification *n : window->findChildren<Notification *>())
            shown << n->message();
        return shown;
    }

    static QString tr(const char *key) { return trText(QString::fromLatin1(key)); }

    TranslationController m_translations;
};
