/*
 * Shows "shown/count" between two arrow buttons and emits versionRequested with the neighbouring
 * version number when an arrow is clicked. setVersions stores the position, updates the label,
 * enables each arrow only when it has a neighbour, and refreshes the accessible texts that carry
 * the numbers. Locale and theme signals rerun retranslate and applyLook, and so does a palette
 * change on the widget itself.
 */
#include "gui/workspace/VersionSwitcher.h"

#include "core/i18n/TranslationController.h"
#include "gui/theme/ThemeController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

VersionSwitcher::VersionSwitcher(QWidget *parent)
    : QWidget(parent)
    , m_previous(new QToolButton(this))
    , m_label(new QLabel(this))
    , m_next(new QToolButton(this))
{
    setObjectName(QStringLiteral("versionSwitcher"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_previous->setObjectName(QStringLiteral("previousVersionButton"));
    m_next->setObjectName(QStringLiteral("nextVersionButton"));
    m_previous->setText(QStringLiteral("◀"));
    m_next->setText(QStringLiteral("▶"));
    m_label->setObjectName(QStringLiteral("versionLabel"));
    m_label->setTextFormat(Qt::PlainText);
    QFont small = m_label->font();
    small.setPixelSize(12);
    m_label->setFont(small);
    for (QToolButton *button : {m_previous, m_next}) {
        button->setAutoRaise(true);
        button->setFont(small);
        // A fixed 20 by 20 px keeps the arrows the same size whatever their glyph or font.
        button->setFixedSize(20, 20);
        button->setCursor(Qt::PointingHandCursor);
        // The message keeps the focus, so Alt+Left/Alt+Right go on working after a click.
        button->setFocusPolicy(Qt::NoFocus);
    }
    row->addWidget(m_previous);
    row->addWidget(m_label);
    row->addWidget(m_next);
    // Each click checks the bounds again, so no click ever asks for version 0 or for count + 1.
    // For example, at 1/3 the previous arrow emits nothing and the next arrow emits 2.
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_shown > 1)
            emit versionRequested(m_shown - 1);
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_shown < m_count)
            emit versionRequested(m_shown + 1);
    });
    if (auto *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &VersionSwitcher::retranslate);
    if (auto *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &VersionSwitcher::applyLook);
    retranslate();
    applyLook();
}

void VersionSwitcher::setVersions(int shown, int count)
{
    // Unchanged values skip the relabelling and the resize.
    if (shown == m_shown && count == m_count)
        return;
    m_shown = shown;
    m_count = count;
    // Versions are 1-based. For example, shown 2 of count 3 reads "2/3".
    m_label->setText(QStringLiteral("%1/%2").arg(shown).arg(count));
    m_previous->setEnabled(shown > 1);
    m_next->setEnabled(shown < count);
    // The accessible label embeds both numbers, so it has to be rebuilt after every change.
    retranslate();
    // The label's width can change, for example from "9/9" to "10/10", so the widget resizes to
    // its new hint.
    adjustSize();
}

void VersionSwitcher::retranslate()
{
    const QString previous = trText("aichatpage.versions.previous");
    const QString next = trText("aichatpage.versions.next");
    m_previous->setToolTip(previous);
    m_previous->setAccessibleName(previous);
    m_next->setToolTip(next);
    m_next->setAccessibleName(next);
    const QString label =
        trText(QStringLiteral("aichatpage.versions.label"), {{QStringLiteral("shown"), QString::number(m_shown)},
                                                             {QStringLiteral("count"), QString::number(m_count)}});
    m_label->setAccessibleName(label);
    setAccessibleName(label);
}

void VersionSwitcher::applyLook()
{
    // Starts from this widget's own palette so every role except the two muted ones follows the
    // parent.
    QPalette muted = palette();
    muted.setColor(QPalette::WindowText, ThemeController::current().onSurfaceVariant);
    muted.setColor(QPalette::ButtonText, ThemeController::current().onSurfaceVariant);
    m_label->setPalette(muted);
    m_previous->setPalette(muted);
    m_next->setPalette(muted);
}

void VersionSwitcher::changeEvent(QEvent *event)
{
    // applyLook changes only the children's palettes, so it does not set off another PaletteChange
    // on this widget.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyLook();
}
