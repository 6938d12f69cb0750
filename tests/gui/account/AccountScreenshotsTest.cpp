// Renders the account screens as a user sees them (both dialog modes with an error showing,
// the profile page signed in and out). With VELMORA_SCREENSHOT_DIR set, the pictures are
// written there as PNG files.
#include "AccountGuiFixture.h"

#include "core/account/LoginFormState.h"
#include "gui/account/LoginDialog.h"
#include "gui/account/UserProfilePage.h"

#include <QDir>
#include <QGraphicsEffect>
#include <QPixmap>

class AccountScreenshotsTest : public AccountGuiFixture
{
protected:
    static void save(QWidget *widget, const char *name)
    {
        const QPixmap picture = widget->grab();
        EXPECT_FALSE(picture.isNull());
        EXPECT_GT(picture.width(), 300);
        const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(picture.save(QDir(dir).filePath(QString::fromLatin1(name))));
        }
    }
};

TEST_F(AccountScreenshotsTest, SignInDialogInBothModesWithAnError)
{
    QWidget host;
    host.resize(900, 760);
    host.show();
    auto *dialog = new LoginDialog(&host);
    // The dialog is deleted once it is closed, including by TearDown's close of all windows.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    type(dialog, "emailInput", kEmail);
    type(dialog, "passwordInput", QStringLiteral("wrong-pass"));
    click(dialog, "submitButton");
    // Waits until the error label from the failed sign-in is visible.
    QTRY_VERIFY(child<QLabel>(dialog, "loginError"));
    // Waits for the content's fade-in to reach full opacity, so the picture is not taken
    // half-transparent.
    QTRY_COMPARE(child<QWidget>(dialog, "loginContent")->graphicsEffect()->property("opacity").toDouble(), 1.0);
    save(dialog, "sign-in-dialog-error.png");

    click(dialog, "modeSwitchButton");
    // The switch finishes asynchronously; loginMode false means sign-up mode.
    QTRY_VERIFY(!dialog->state()->loginMode);
    // The address has no domain, so submitting shows the email field's error message in the second
    // picture.
    type(dialog, "emailInput", QStringLiteral("ann@"));
    click(dialog, "submitButton");
    QTRY_COMPARE(child<QWidget>(dialog, "loginContent")->graphicsEffect()->property("opacity").toDouble(), 1.0);
    EXPECT_TRUE(child<QLabel>(dialog, "emailMessage"));
    save(dialog, "sign-up-dialog-error.png");
}

TEST_F(AccountScreenshotsTest, ProfilePageSignedOutAndSignedIn)
{
    UserProfilePage page;
    page.resize(720, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    save(&page, "profile-page-signed-out.png");
    // The page is built signed out. After signIn, redraw refreshes it and the email label is
    // awaited before the second picture.
    signIn();
    page.redraw();
    QTRY_COMPARE(labelText(&page, "userEmail"), kEmail);
    save(&page, "profile-page-signed-in.png");
}
