/*
 * Builds a new page widget for a navigation index, created with `parent`. Index 3 and every index
 * outside 0 to 6 fall through to the application settings page.
 */
#include "gui/settings/SettingsPages.h"

#include "gui/account/UserProfilePage.h"
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/AboutPage.h"
#include "gui/settings/AppSettingsPage.h"
#include "gui/settings/NetworkPage.h"
#include "gui/settings/PromptsPage.h"
#include "gui/settings/SettingsDialog.h"
#include "gui/tools/ToolsPage.h"

QWidget *createSettingsPage(int index, QWidget *parent)
{
    switch (index) {
    case 0:
        return new UserProfilePage(parent);
    case 1:
        return new AIModelsPage(parent);
    case 2:
        return new PromptsPage(parent);
    case 4:
        return new AboutPage(parent);
    case 5:
        return new NetworkPage(parent);
    case 6:
        return new ToolsPage(parent);
    // Index 3 has no case of its own, so it reaches this default along with negative and too-large
    // indices.
    default:
        return new AppSettingsPage(parent);
    }
}
