/*
 * Maps a settings page index to a new page widget owned by parent.
 */
#include "SettingsPages.h"

#include "AIModelsPage.h"
#include "AboutPage.h"
#include "AppSettingsPage.h"
#include "PromptsPage.h"
#include "SettingsDialog.h"
#include "UserProfilePage.h"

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
    // Index 3, and any unlisted index including a negative one, gives the app settings page.
    default:
        return new AppSettingsPage(parent);
    }
}
