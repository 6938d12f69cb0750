/*
 * Covers a window with a dimmed overlay whose bottom sheet lists a PromptPicker's prompts as
 * cards, two per row. A stack shows a loading page until the picker has loaded, then the scrolling
 * card grid. Resizes of the window and of the grid arrive through eventFilter and keep the overlay
 * and the card heights in step. Use goes through the picker, whose promptUsed and closeRequested
 * become this page's promptUsed and a close. Copy only fills the clipboard and shows a message.
 */
#include "gui/settings/UsePromptPage.h"

#include "gui/widgets/AccessibleRoles.h"

#include "core/i18n/TranslationController.h"
#include "core/prompts/PromptPicker.h"
#include "gui/settings/ElidedTextLabel.h"
#include "gui/settings/PageIcons.h"
#include "gui/widgets/LoadingPage.h"
#include "gui/widgets/MessageBar.h"
#include "gui/widgets/OverlayInputGuard.h"

#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

} // namespace

UsePromptPage::UsePromptPage(QWidget *parent)
    : QWidget(parent)
    , m_picker(new PromptPicker(this))
{
    setObjectName(QStringLiteral("usePromptPage"));
    // Closing also deletes the overlay, so a pointer kept from showFor must not be used once
    // closed has been emitted.
    setAttribute(Qt::WA_DeleteOnClose);
    // StrongFocus lets the overlay accept the focus showFor gives it, so Escape reaches
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    // A dialog named for what it offers, not an anonymous container over the window.
    AccessibleRoles::set(this, QAccessible::Dialog);
    setAccessibleName(trText("settings.prompts.use_prompt"));

    m_sheet = new QWidget(this);
    m_sheet->setObjectName(QStringLiteral("promptSheet"));
    m_sheet->setAutoFillBackground(true);
    m_sheet->setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(m_sheet);
    layout->setContentsMargins(16, 12, 16, 12);

    auto *titleBar = new QHBoxLayout();
    auto *title = new QLabel(trText("settings.prompts.use_prompt"), m_sheet);
    title->setObjectName(QStringLiteral("sheetTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    title->setFont(font);
    titleBar->addWidget(title, 1);
    auto *add =
        PageIcons::button(PageIcons::Kind::playlistAdd, "settings.prompts.add_prompt", "addPromptButton", m_sheet);
    connect(add, &QToolButton::clicked, this, &UsePromptPage::addPromptRequested);
    titleBar->addWidget(add);
    layout->addLayout(titleBar);

    m_stack = new QStackedWidget(m_sheet);
    m_stack->addWidget(new LoadingPage(m_stack));

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("promptCards"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new QWidget(scroll);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(kCardSpacing);
    m_gridLayout->setAlignment(Qt::AlignTop);
    scroll->setWidget(m_grid);
    // Card heights follow the grid's width, so grid resizes are filtered here to call sizeCards.
    m_grid->installEventFilter(this);
    m_stack->addWidget(scroll);
    layout->addWidget(m_stack, 1);

    m_messageBar = new MessageBar(m_sheet);

    // Filling before switching to index 1 means the loading page is never swapped for an empty
    // grid.
    auto showCards = [this] {
        fillCards();
        m_stack->setCurrentIndex(1);
    };
    connect(m_picker, &PromptPicker::loaded, this, showCards);
    connect(m_picker, &PromptPicker::promptUsed, this, &UsePromptPage::promptUsed);
    connect(m_picker, &PromptPicker::closeRequested, this, &QWidget::close);
    // The load may have finished before the connection was made.
    if (!m_picker->isLoading())
        showCards();
}

UsePromptPage *UsePromptPage::showFor(QWidget *window)
{
    auto *page = new UsePromptPage(window);
    OverlayInputGuard::attach(page);
    // The window's resize events reach eventFilter, which keeps this overlay at the window's full
    // rect.
    window->installEventFilter(page);
    // Covering the whole window lets the scrim dim everything and lets clicks above the sheet
    // reach mousePressEvent. The resize also places the sheet through resizeEvent.
    page->setGeometry(window->rect());
    page->show();
    page->raise();
    page->setFocus();
    return page;
}

void UsePromptPage::fillCards()
{
    // Deleting the old cards first makes a repeated loaded signal rebuild the grid instead of
    // stacking duplicates.
    qDeleteAll(m_cards);
    m_cards.clear();
    for (int i = 0; i < m_picker->prompts().size(); ++i) {
        QWidget *card = buildCard(i, m_grid);
        // Cards are placed row by row in two columns: index 5 lands in row 2, column 1.
        m_gridLayout->addWidget(card, i / 2, i % 2);
        m_cards.append(card);
    }
    // Equal stretch keeps both columns the same width, which sizeCards relies on when it halves
    // the grid.
    m_gridLayout->setColumnStretch(0, 1);
    m_gridLayout->setColumnStretch(1, 1);
    sizeCards();
}

QWidget *UsePromptPage::buildCard(int index, QWidget *parent)
{
    const Prompt prompt = m_picker->prompts().at(index);
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("promptCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    card->setAccessibleName(prompt.title);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 8, 12);
    layout->setSpacing(6);

    auto *top = new QHBoxLayout();
    auto *title = new ElidedTextLabel(prompt.title, 1, card);
    title->setObjectName(QStringLiteral("promptCardTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setFixedHeight(title->fontMetrics().lineSpacing());
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    top->addWidget(title, 1);
    if (prompt.isDefault) {
        auto *label = new QLabel(trText("settings.prompts.default"), card);
        label->setObjectName(QStringLiteral("defaultLabel"));
        label->setForegroundRole(QPalette::PlaceholderText);
        top->addWidget(label);
    }
    auto *use = PageIcons::button(PageIcons::Kind::send, "settings.prompts.use", "usePromptButton", card);
    auto *copy = PageIcons::button(PageIcons::Kind::copy, "settings.prompts.copy", "copyPromptButton", card);
    // Each lambda holds its own copy of the content, so a button keeps acting on the text its card
    // was built from.
    connect(use, &QToolButton::clicked, this, [this, content = prompt.content] { _usePrompt(content); });
    connect(copy, &QToolButton::clicked, this, [this, content = prompt.content] { _copyPrompt(content); });
    top->addWidget(use);
    top->addWidget(copy);
    layout->addLayout(top);

    auto *divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    auto *content = new ElidedTextLabel(prompt.content, 10, card);
    content->setObjectName(QStringLiteral("promptCardContent"));
    content->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(content, 1);
    return card;
}

void UsePromptPage::sizeCards()
{
    // Two cards a row, each 1.5 times as wide as it is high.
    const int cardWidth = (m_grid->width() - kCardSpacing) / 2;
    // For example, a grid 600 wide gives (600 - 12) / 2 = 294 per card and a height of 196. The
    // floor of 60 applies only when the grid is narrower than about 192.
    const int cardHeight = qMax(60, int(cardWidth / 1.5));
    for (QWidget *card : std::as_const(m_cards))
        card->setFixedHeight(cardHeight);
}

void UsePromptPage::layoutSheet()
{
    // For example, a window 900 high gives a sheet 720 high placed at y 180, leaving the top 180
    // pixels as the dimmed area.
    const int sheetHeight = int(height() * kHeightShare);
    m_sheet->setGeometry(0, height() - sheetHeight, width(), sheetHeight);
}

void UsePromptPage::_usePrompt(const QString &content)
{
    m_picker->_usePrompt(content);
}

void UsePromptPage::_copyPrompt(const QString &content)
{
    QGuiApplication::clipboard()->setText(content);
    m_messageBar->showMessage(trText("settings.prompts.copied_to_clipboard"));
}

bool UsePromptPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only the parent window, filtered since showFor, and the grid are handled. The event is
    // always passed on and never consumed here.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == m_grid && event->type() == QEvent::Resize)
        sizeCards();
    return QWidget::eventFilter(watched, event);
}

void UsePromptPage::mousePressEvent(QMouseEvent *event)
{
    // The sheet is a direct child, so its geometry and the click position share the overlay's
    // coordinates.
    if (!m_sheet->geometry().contains(event->position().toPoint()))
        close();
    else
        QWidget::mousePressEvent(event);
}

void UsePromptPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void UsePromptPage::paintEvent(QPaintEvent *)
{
    // Dim what lies above the sheet.
    QPainter painter(this);
    QColor scrim = palette().color(QPalette::Shadow);
    scrim.setAlphaF(0.35);
    // The scrim fills the whole overlay. The sheet paints its own background over the lower part,
    // so only the area above it stays dimmed.
    painter.fillRect(rect(), scrim);
}

void UsePromptPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSheet();
}

void UsePromptPage::closeEvent(QCloseEvent *event)
{
    // Emitted before the base handler so listeners hear of the close while the widget still
    // exists.
    emit closed();
    QWidget::closeEvent(event);
}
