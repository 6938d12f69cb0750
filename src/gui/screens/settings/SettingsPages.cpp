#include "SettingsPages.h"

#include "AboutPage.h"
#include "AppSettingsPage.h"
#include "SettingsDialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// Stands in for a page whose screen is not part of this build.
QWidget *placeholderPage(int index, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("settingsPlaceholderPage%1").arg(index));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    auto *title = new QLabel(SettingsDialog::itemLabel(index), page);
    title->setObjectName(QStringLiteral("settingsPageTitle"));
    QFont font = title->font();
    font.setPixelSize(24);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addStretch(1);
    return page;
}

} // namespace

QWidget *createSettingsPage(int index, QWidget *parent)
{
    switch (index) {
    case 0:
    case 1:
    case 2:
        return placeholderPage(index, parent);
    case 4:
        return new AboutPage(parent);
    default:
        return new AppSettingsPage(parent);
    }
}
