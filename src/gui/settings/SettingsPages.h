#pragma once

class QWidget;

// The page of the settings dialog at `index`: 0 user profile, 1 models, 2 prompts,
// 3 application settings, 4 about, 5 network, 6 tool servers; any other index gives the
// application settings.
QWidget *createSettingsPage(int index, QWidget *parent);
