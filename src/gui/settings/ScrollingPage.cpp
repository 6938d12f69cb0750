/*
 * Lays out the shared frame of a scrolling settings page. build gives page a margin-free layout
 * holding a frameless scroll area with no horizontal bar. It then creates an unattached content
 * widget with a 24-pixel-margin column, whose first entry is the translated title at 24 px bold,
 * followed by 8 px of extra space.
 */
#include "gui/settings/ScrollingPage.h"

#include "core/i18n/TranslationController.h"
#include "gui/settings/PageFonts.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

ScrollingPage ScrollingPage::build(QWidget *page, const QString &titleKey)
{
    ScrollingPage built;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    built.scroll = new QScrollArea(page);
    // A resizable widget follows the viewport's width; together with the hidden horizontal bar,
    // this keeps the column within the visible width.
    built.scroll->setWidgetResizable(true);
    built.scroll->setFrameShape(QFrame::NoFrame);
    built.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the content fills its background, so the page's own background
    // shows through.
    built.scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(built.scroll);

    built.content = new QWidget(built.scroll);
    built.content->setAutoFillBackground(false);
    built.column = new QVBoxLayout(built.content);
    built.column->setContentsMargins(24, 24, 24, 24);
    built.column->setSpacing(8);

    auto *title = new QLabel(trText(titleKey), built.content);
    title->setObjectName(QStringLiteral("settingsPageTitle"));
    title->setFont(sizedFont(page->font(), 24, QFont::Bold));
    built.column->addWidget(title);
    built.column->addSpacing(8);
    return built;
}
