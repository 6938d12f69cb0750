/*
 * Builds the main window as a row of a fixed-width menu column, a one-pixel divider and a
 * stretching workspace box, then places it (maximised or centred) once it is visible and, if it
 * watches a background service, once that service is initialized. The constructor builds the
 * widgets, starts the placement coroutine and, in StartAndStop mode, starts the service, which the
 * destructor stops. Theme and locale signals redraw the button icons and texts. After
 * fitMinimumToScreen is first called, the minimum size follows the current screen's free area on
 * show, on screen changes and on free-area changes.
 */
#include "gui/app/HomePage.h"

#include "BuildSettings.h"
#include "core/catalogue/BackgroundService.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Assets.h"
#include "core/settings/Prefs.h"
#include "gui/app/Icons.h"
#include "gui/app/ShortcutSheet.h"
#include "gui/app/Shortcuts.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/AccessibleRoles.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The application icon, drawn from its vector source at whatever scale the screen has.
QIcon appIcon()
{
    return QIcon(Assets::path(QStringLiteral("icons/velmora.svg")));
}

// Every menu button is a flat 44 by 44 square with a hand cursor; callers choose only the name,
// icon and icon size.
QToolButton *makeMenuButton(const QString &objectName, const QIcon &icon, int iconSize)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    button->setFixedSize(44, 44);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

HomePage::HomePage(BackgroundService *refresher, RefresherControl control, QWidget *parent)
    : QWidget(parent)
    , m_refresher(refresher)
    , m_controlsRefresher(refresher && control == RefresherControl::StartAndStop)
{
    _build();
    // The returned task is not kept: the coroutine runs on its own, resuming from the event loop
    // after each sleep.
    _initializeApp();
    if (m_controlsRefresher)
        m_refresher->start();
}

HomePage::~HomePage()
{
    // m_refresher is a QPointer, so a service deleted before the page is not touched here.
    if (m_controlsRefresher && m_refresher)
        m_refresher->stop();
}

void HomePage::_build()
{
    setObjectName(QStringLiteral("homePage"));
    AccessibleRoles::set(this, QAccessible::Window);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_buildMenuPanel());

    auto *divider = new QFrame;
    divider->setObjectName(QStringLiteral("menuDivider"));
    divider->setFixedWidth(kDividerWidth);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setAutoFillBackground(true);
    divider->setBackgroundRole(QPalette::Mid);
    row->addWidget(divider);

    row->addWidget(_buildMainForm(), 1);

    connect(Shortcuts::install(ShortcutAction::Quit, this), &QShortcut::activated, this, &HomePage::quitRequested);
    connect(Shortcuts::install(ShortcutAction::OpenSettings, this), &QShortcut::activated, this,
            [this] { _clickSettings(3); });
    connect(Shortcuts::install(ShortcutAction::ShowShortcuts, this), &QShortcut::activated, this,
            [this] { ShortcutSheet::showFor(this); });

    // Runs once here because the buttons exist only after _buildMenuPanel; later runs come from
    // locale changes, connected only when a translation controller exists.
    retranslate();
    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &HomePage::retranslate);
}

QWidget *HomePage::_buildMenuPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("menuPanel"));
    panel->setFixedWidth(kMenuWidth);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The home button keeps the application icon; the other two start empty and get themed icons
    // from refreshIcons, which must run after all three exist because it dereferences them.
    m_homeButton = makeMenuButton(QStringLiteral("homeButton"), appIcon(), 32);
    m_profileButton = makeMenuButton(QStringLiteral("userProfileButton"), QIcon(), 24);
    m_settingsButton = makeMenuButton(QStringLiteral("settingsButton"), QIcon(), 24);
    refreshIcons();
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &HomePage::refreshIcons);
    connect(m_homeButton, &QToolButton::clicked, this, &HomePage::_clickHomepage);
    connect(m_profileButton, &QToolButton::clicked, this, [this] { _clickSettings(0); });
    connect(m_settingsButton, &QToolButton::clicked, this, [this] { _clickSettings(3); });

    // The stretch pushes the profile and settings buttons to the bottom of the column, with 8
    // pixels between and below them.
    column->addSpacing(12);
    column->addWidget(m_homeButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(m_profileButton, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(m_settingsButton, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    return panel;
}

QWidget *HomePage::_buildMainForm()
{
    m_workspaceArea = new QWidget;
    m_workspaceArea->setObjectName(QStringLiteral("workspaceArea"));
    // Starts empty; setWorkspace adds to this layout, and each call places another widget below
    // the last.
    auto *layout = new QVBoxLayout(m_workspaceArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return m_workspaceArea;
}

QSize HomePage::minimumSizeFor(const QSize &available, const QSize &frame)
{
    // With no usable screen area the full 1140 by 800 applies. Otherwise, with 1280 by 720
    // available and a 0 by 30 frame, room is 1280 by 690 and the result is 1140 by 690; room never
    // drops below 1 by 1.
    if (!available.isValid() || available.isEmpty())
        return QSize(kMinimumWidth, kMinimumHeight);
    const QSize room = (available - frame).expandedTo(QSize(1, 1));
    return QSize(std::min(kMinimumWidth, room.width()), std::min(kMinimumHeight, room.height()));
}

void HomePage::fitMinimumToScreen()
{
    // Set so that showEvent fits again once the window is framed and the frame size is known.
    m_followsScreen = true;
    // The window handle may not exist yet; the flag keeps the screen-change connection to a single
    // one once it does.
    if (windowHandle() && !m_screenWatched) {
        m_screenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &HomePage::fitMinimumToScreen);
    }
    const QScreen *screen = this->screen();
    if (!screen) {
        setMinimumSize(kMinimumWidth, kMinimumHeight);
        return;
    }
    // The frame is known only once a window manager has framed the window.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
    setMinimumSize(minimumSizeFor(screen->availableGeometry().size(), frame));
    // Drops the previous screen's free-area connection so that only the current screen is watched
    // and repeated calls do not pile up connections.
    disconnect(m_screenArea);
    m_screenArea = connect(screen, &QScreen::availableGeometryChanged, this, &HomePage::fitMinimumToScreen);
}

void HomePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_followsScreen)
        fitMinimumToScreen();
}

void HomePage::setWorkspace(QWidget *workspace)
{
    m_workspaceArea->layout()->addWidget(workspace);
}

void HomePage::refreshIcons()
{
    const ThemeController *theme = ThemeController::instance();
    // Without a theme controller the icons take the palette's window-text colour; the page's style
    // sheet is also reset to the current theme's focus style.
    const QColor color = theme ? theme->colors().onSurfaceVariant : palette().color(QPalette::WindowText);
    setStyleSheet(ThemeController::focusStyleSheet(ThemeController::current()));
    m_profileButton->setIcon(Icons::asset(QStringLiteral("person"), color, 24));
    m_settingsButton->setIcon(Icons::asset(QStringLiteral("settings"), color, 24));
}

void HomePage::retranslate()
{
    const std::pair<QToolButton *, const char *> buttons[] = {{m_homeButton, "aichatpage.home"},
                                                              {m_profileButton, "aichatpage.user_profile"},
                                                              {m_settingsButton, "aichatpage.settings"}};
    // Each button's tooltip and accessible name get the same translated text.
    for (const auto &[button, key] : buttons) {
        button->setToolTip(trText(key));
        button->setAccessibleName(trText(key));
    }
}

QCoro::Task<> HomePage::_initializeApp()
{
    // The page can be deleted while the coroutine sleeps, so every access goes through this
    // guarded pointer; it polls every 100 ms until the page is visible.
    QPointer<HomePage> self(this);
    while (self && !self->isVisible())
        co_await QCoro::sleepFor(100ms);
    if (!self)
        co_return;
    // With no service, or one already initialized, placement happens at once.
    if (!self->m_refresher || self->m_refresher->isInitialized()) {
        if (self->isVisible())
            self->_checkStartMaxWindow();
        co_return;
    }
    // A connection, not an awaited signal: it goes away with the page or the refresher.
    HomePage *page = self.data();
    // The raw page pointer is kept valid because the page is the connection's context, so the
    // connection ends with the page or with the service. Placement runs at most once, and is
    // skipped for any emission that arrives while the page is hidden.
    connect(page->m_refresher.data(), &BackgroundService::initializedChanged, page, [page](bool initialized) {
        if (initialized && !page->m_placementDone && page->isVisible())
            page->_checkStartMaxWindow();
    });
}

void HomePage::_checkStartMaxWindow()
{
    if (Prefs::startMaxWindow.value()) {
        showMaximized();
    } else if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    m_placementDone = true;
    emit placementFinished();
}

void HomePage::_clickSettings(int pageIndex)
{
    // The dialog is opened first, then listeners are told which page was requested.
    SettingsDialog::showPage(this, pageIndex);
    emit settingsRequested(pageIndex);
}

void HomePage::_clickHomepage()
{
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(BuildSettings::kHomepageUrl)));
}
