/*
 * Builds the loading page: one indefinite progress bar, 160 pixels wide and without text, centred
 * in a vertical layout.
 */
#include "gui/widgets/LoadingPage.h"

#include <QProgressBar>
#include <QVBoxLayout>

LoadingPage::LoadingPage(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("loadingIndicator"));
    // A range of 0 to 0 makes the bar busy, with no value shown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    progress->setAccessibleName(QStringLiteral("Loading"));
    layout->addWidget(progress, 0, Qt::AlignCenter);
}
