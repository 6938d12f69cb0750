/*
 * Declares the general settings page widget. Its controls are kept as member pointers, and its
 * changing texts and icons are kept as widget–key pairs that the builders fill and retranslate and
 * refreshIcons read. The page's logic lives in the AppSettingsPageState reached through state().
 */
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class AppSettingsPageState;
class QComboBox;
class QLabel;
class ToggleSwitch;

// Settings page 3: start maximised, dark mode, colour scheme and language.
class AppSettingsPage : public QWidget
{
    Q_OBJECT

public:
    // The scheme drop-down shows at most this many rows before it scrolls.
    static constexpr int kSchemeRows = 15;

    explicit AppSettingsPage(QWidget *parent = nullptr);

    // The state object is created as a child of the page, so the page owns it.
    AppSettingsPageState *state() const { return m_state; }

private:
    QWidget *_buildSwitchTile(const QString &titleKey, const QString &subtitleKey, const QString &icon,
                              ToggleSwitch *control);
    QWidget *_buildDropdownTile(const QString &icon, const QString &titleKey, const QString &subtitleKey,
                                QComboBox *control);
    QLabel *_buildSectionHeader(const QString &titleKey);
    QWidget *_buildTile(const QString &icon, const QString &titleKey, const QString &subtitleKey, QWidget *control);
    // Copies current values into every control without sending their change signals.
    void redraw();
    void retranslate();
    void refreshIcons();
    void refreshSwatches();

    AppSettingsPageState *m_state = nullptr;
    ToggleSwitch *m_startMaxSwitch = nullptr;
    ToggleSwitch *m_keepThinkingSwitch = nullptr;
    ToggleSwitch *m_darkModeSwitch = nullptr;
    ToggleSwitch *m_keepVersionsSwitch = nullptr;
    ToggleSwitch *m_announceSwitch = nullptr;
    QComboBox *m_schemeCombo = nullptr;
    QComboBox *m_languageCombo = nullptr;
    // Texts and icons to renew after a language or theme switch.
    std::vector<std::pair<QLabel *, QString>> m_texts;
    std::vector<std::pair<QLabel *, QString>> m_icons;
    // Each control paired with its title key, so its accessible name follows the language.
    std::vector<std::pair<QWidget *, QString>> m_accessibleNames;
};
