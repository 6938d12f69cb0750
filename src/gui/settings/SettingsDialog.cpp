/*
 * Shows settings as an overlay covering a top-level window: a dimmed scrim with a centred panel
 * that holds a column of page buttons and one page at a time. showPage reuses an overlay already
 * open over the window, or creates one. The constructor builds the navigation, follows theme and
 * language changes, watches the window for resizes, and shows the requested page. Selecting a page
 * deletes the old page widget and builds a fresh one through createSettingsPage. A click outside
 * the panel, Escape, or close all end in closeEvent, which stops watching the window;
 * WA_DeleteOnClose then frees the overlay.
 */
#include "gui/settings/SettingsDialog.h"

#include "gui/widgets/AccessibleRoles.h"

#include "core/i18n/TranslationController.h"
#include "gui/app/Icons.h"
#include "gui/settings/SettingsPages.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/OverlayInputGuard.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One entry per page, in page-index order: the object-name label, the icon name, and the title's
// translation key.
struct Item
{
    const char *label;
    const char *icon;
    const char *titleKey;
};

// The literal labels name the items (their object names); a user sees each page's title
// in the current language.
constexpr std::array<Item, SettingsDialog::kPageCount> kItems = {{
    {"用户信息", "person", "settings.userpage.title"},
    {"AI模型设置", "smart_toy", "settings.ai_models.title"},
    {"提示词设置", "chat_bubble_outline", "settings.prompts.list_title"},
    {"应用设置", "settings", "settings.general.title"},
    {"关于", "info_outline", "settings.about.title"},
    {"网络设置", "language", "settings.network.title"},
    {"Tools", "build", "settings.tools.title"},
}};

int pageFor(int index)
{
    // An out-of-range index falls back to page 3, so both -1 and kPageCount show the entry keyed
    // "settings.general.title".
    return index >= 0 && index < SettingsDialog::kPageCount ? index : 3;
}

QColor iconColor(bool selected)
{
    const ThemeColors &colors = ThemeController::current();
    // The selected page's icon uses the on-secondary-container colour; all others use
    // on-surface-variant.
    return selected ? colors.onSecondaryContainer : colors.onSurfaceVariant;
}

} // namespace

QString SettingsDialog::itemLabel(int index)
{
    return QString::fromUtf8(kItems.at(size_t(pageFor(index))).label);
}

QString SettingsDialog::itemTitle(int index)
{
    return trText(kItems.at(size_t(pageFor(index))).titleKey);
}

SettingsDialog *SettingsDialog::openOver(QWidget *window)
{
    QWidget *top = window ? window->window() : nullptr;
    // Only direct children of the top-level window are searched, which is where showPage creates
    // the overlay.
    return top ? top->findChild<SettingsDialog *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

SettingsDialog *SettingsDialog::showPage(QWidget *window, int index)
{
    QWidget *top = window ? window->window() : nullptr;
    if (!top)
        return nullptr;
    // An overlay already open is switched to the page rather than duplicated.
    SettingsDialog *dialog = openOver(top);
    if (dialog)
        dialog->setCurrentIndex(index);
    else
        dialog = new SettingsDialog(top, index);
    OverlayInputGuard::attach(dialog);
    dialog->show();
    dialog->raise();
    // Focus starts on the current page's navigation button, so the keyboard begins in the
    // navigation column.
    dialog->navigationButton(dialog->currentIndex())->setFocus(Qt::PopupFocusReason);
    return dialog;
}

SettingsDialog::SettingsDialog(QWidget *window, int index)
    : QWidget(window)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(trText(QStringLiteral("aichatpage.settings")));
    setFocusPolicy(Qt::StrongFocus);

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("settingsPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(m_panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_buildNavigation());

    auto *pageArea = new QWidget(m_panel);
    pageArea->setObjectName(QStringLiteral("settingsPageArea"));
    m_pageHolder = new QVBoxLayout(pageArea);
    m_pageHolder->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageArea, 1);

    if (ThemeController *theme = ThemeController::instance()) {
        theme->applyStyleSheet(this);
        connect(theme, &ThemeController::themeChanged, this, &SettingsDialog::refreshIcons);
    }
    if (const TranslationController *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &SettingsDialog::retranslate);
    refreshIcons();
    retranslate();

    // The filter lets eventFilter re-place the overlay whenever the window resizes; closeEvent
    // removes it.
    window->installEventFilter(this);
    place();
    // m_page is still null here, so the early return in setCurrentIndex cannot skip building this
    // first page, whatever m_index holds.
    setCurrentIndex(index);
}

QWidget *SettingsDialog::_buildNavigation()
{
    auto *navigation = new QWidget(m_panel);
    navigation->setObjectName(QStringLiteral("settingsNavigation"));
    AccessibleRoles::set(navigation, QAccessible::PageTabList);
    navigation->setAttribute(Qt::WA_StyledBackground);
    navigation->setFixedWidth(kNavigationWidth);
    auto *column = new QVBoxLayout(navigation);
    column->setContentsMargins(6, 16, 6, 16);
    column->setSpacing(8);

    m_headerIcon = new QLabel(navigation);
    m_headerIcon->setObjectName(QStringLiteral("settingsHeaderIcon"));
    m_headerIcon->setAlignment(Qt::AlignCenter);
    m_headerIcon->setFixedHeight(32);
    column->addWidget(m_headerIcon);
    auto *divider = new QFrame(navigation);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);
    column->addSpacing(4);

    auto *group = new QButtonGroup(navigation);
    // Button ids are page indices, so idClicked passes the index straight to setCurrentIndex.
    group->setExclusive(true);
    for (int i = 0; i < kPageCount; ++i) {
        auto *button = new QToolButton(navigation);
        button->setObjectName(itemLabel(i));
        button->setCheckable(true);
        AccessibleRoles::set(button, QAccessible::PageTab);
        button->setFixedSize(48, 40);
        button->setIconSize(QSize(24, 24));
        button->setFocusPolicy(Qt::StrongFocus);
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button, i);
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_buttons[size_t(i)] = button;
    }
    connect(group, &QButtonGroup::idClicked, this, &SettingsDialog::setCurrentIndex);
    column->addStretch(1);
    return navigation;
}

void SettingsDialog::setCurrentIndex(int index)
{
    const int shown = pageFor(index);
    // Reselecting the page already shown does nothing.
    if (shown == m_index && m_page)
        return;
    m_index = shown;
    // The button is checked here as well, because showPage can change the page without a click.
    m_buttons[size_t(shown)]->setChecked(true);
    // The page is made anew on each selection, so it shows current values.
    if (m_page) {
        m_pageHolder->removeWidget(m_page);
        m_page->hide();
        // The old page is detached and hidden now but deleted only when control returns to the
        // event loop.
        m_page->deleteLater();
    }
    m_page = createSettingsPage(shown, m_pageHolder->parentWidget());
    m_pageHolder->addWidget(m_page);
    m_page->show();
    // The selected button's icon colour depends on m_index, so the icons are redrawn after each
    // switch.
    refreshIcons();
    emit currentIndexChanged(shown);
}

void SettingsDialog::retranslate()
{
    for (int i = 0; i < kPageCount; ++i) {
        if (QToolButton *button = m_buttons[size_t(i)]) {
            button->setToolTip(itemTitle(i));
            button->setAccessibleName(itemTitle(i));
        }
    }
}

void SettingsDialog::refreshIcons()
{
    if (m_headerIcon)
        m_headerIcon->setPixmap(Icons::pixmap(QStringLiteral("settings"), iconColor(false), 28));
    for (int i = 0; i < kPageCount; ++i)
        if (QToolButton *button = m_buttons[size_t(i)])
            button->setIcon(Icons::icon(QString::fromLatin1(kItems[size_t(i)].icon), iconColor(i == m_index), 24));
}

void SettingsDialog::place()
{
    const QWidget *window = parentWidget();
    setGeometry(window->rect());
    // The panel is at most kWidth by kHeight, shrunk to leave kMargin on each side. For example,
    // in an 800-pixel-wide window with a margin of 24, it is at most 752 wide.
    const QSize size(std::min(kWidth, width() - 2 * kMargin), std::min(kHeight, height() - 2 * kMargin));
    // The panel is centred in the overlay, which itself covers the whole window.
    m_panel->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The event is passed on, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void SettingsDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = palette().color(QPalette::Shadow);
    // The scrim is the palette's shadow colour at 32 % opacity, laid over the whole window.
    scrim.setAlphaF(0.32f);
    painter.fillRect(rect(), scrim);
}

void SettingsDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses inside the panel land on its children; what reaches here is outside it.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
    // The press is accepted, so it never reaches the window behind the overlay.
    event->accept();
}

void SettingsDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsDialog::closeEvent(QCloseEvent *event)
{
    // The window is no longer watched before closed is emitted.
    parentWidget()->removeEventFilter(this);
    emit closed();
    QWidget::closeEvent(event);
}

bool SettingsDialog::focusNextPrevChild(bool next)
{
    // Tab moves among the dialog's own controls only, as in a modal window.
    QWidget *current = focusWidget() ? focusWidget() : this;
    QWidget *candidate = current;
    // The walk is capped at 1000 steps, in case the chain never returns to where it started.
    for (int guard = 0; guard < 1000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        // Having gone full circle with no match, the function returns false and focus stays where
        // it was.
        if (candidate == current)
            break;
        // A widget with a focus proxy (a tab widget and its tab bar) would hand the focus
        // straight back to where it came from.
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) && !candidate->focusProxy()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}
