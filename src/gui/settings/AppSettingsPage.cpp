/*
 * Builds the general settings page as one column of tiles, each holding an icon, a translated
 * title and subtitle, and a control. Switches and drop-downs write through AppSettingsPageState or
 * straight to Prefs. The state's changed signal runs redraw, which reads every value back into the
 * controls. While the tiles are built, each label, icon and control is recorded with its key in
 * m_texts, m_icons and m_accessibleNames, so retranslate and refreshIcons can renew them after a
 * language or theme switch without rebuilding anything.
 */
#include "gui/settings/AppSettingsPage.h"

#include "core/i18n/TranslationController.h"
#include "core/settings/Prefs.h"
#include "gui/app/Icons.h"
#include "gui/settings/AppSettingsPageState.h"
#include "gui/settings/PageFonts.h"
#include "gui/theme/ThemeController.h"
#include "gui/theme/ThemeSchemes.h"
#include "gui/widgets/ToggleSwitch.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

// m_state is created in the initialiser list because the lambdas and the language loop below
// already use it.
AppSettingsPage::AppSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_state(new AppSettingsPageState(this))
{
    setObjectName(QStringLiteral("appSettingsPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(4);

    auto *title = new QLabel(this);
    title->setObjectName(QStringLiteral("settingsPageTitle"));
    title->setFont(sizedFont(font(), 24, QFont::Bold));
    // The title starts empty; retranslate fills it from the recorded key at the end of the
    // constructor and again on each locale change.
    m_texts.emplace_back(title, QStringLiteral("settings.general.title"));
    column->addWidget(title);
    column->addSpacing(16);
    column->addWidget(_buildSectionHeader(QStringLiteral("settings.general.appearance.title")));

    m_startMaxSwitch = new ToggleSwitch(this);
    m_startMaxSwitch->setObjectName(QStringLiteral("startMaxWindowSwitch"));
    // setStartMaxWindow stores the value and emits changed, so redraw sets the switch again from
    // the stored preference.
    connect(m_startMaxSwitch, &ToggleSwitch::clicked, this, [this](bool on) { m_state->setStartMaxWindow(on); });
    column->addWidget(_buildSwitchTile(QStringLiteral("settings.general.appearance.startMaxWindow"),
                                       QStringLiteral("settings.general.appearance.startMaxWindowSubtitle"),
                                       QStringLiteral("open_in_full"), m_startMaxSwitch));

    m_keepThinkingSwitch = new ToggleSwitch(this);
    m_keepThinkingSwitch->setObjectName(QStringLiteral("keepThinkingOpenSwitch"));
    // This goes straight to Prefs and emits no changed signal, so the switch keeps the state the
    // user left it in until the next redraw.
    connect(m_keepThinkingSwitch, &ToggleSwitch::clicked, this, [](bool on) { Prefs::keepThinkingOpen.set(on); });
    column->addWidget(_buildSwitchTile(QStringLiteral("settings.general.appearance.keepThinkingOpen"),
                                       QStringLiteral("settings.general.appearance.keepThinkingOpenSubtitle"),
                                       QStringLiteral("lightbulb"), m_keepThinkingSwitch));

    m_darkModeSwitch = new ToggleSwitch(this);
    m_darkModeSwitch->setObjectName(QStringLiteral("darkModeSwitch"));
    // The clicked value is ignored: toggleDarkMode flips the theme, and the theme's change reaches
    // redraw through the state, which sets the switch to the real mode.
    connect(m_darkModeSwitch, &ToggleSwitch::clicked, this, [this] { m_state->toggleDarkMode(); });
    column->addWidget(_buildSwitchTile(QStringLiteral("settings.general.appearance.darkModetitle"),
                                       QStringLiteral("settings.general.appearance.darkModesubtitle"),
                                       QStringLiteral("dark_mode"), m_darkModeSwitch));

    m_schemeCombo = new QComboBox(this);
    m_schemeCombo->setObjectName(QStringLiteral("schemeCombo"));
    m_schemeCombo->setMinimumWidth(190);
    // At most 15 rows and a scroll bar (the sheet keeps the list from covering the screen).
    m_schemeCombo->setMaxVisibleItems(kSchemeRows);
    m_schemeCombo->setIconSize(QSize(14, 14));
    // Each item's data is the scheme name, which is what chooseScheme, findData and
    // refreshSwatches look up.
    for (const QString &scheme : AppSettingsPageState::schemes())
        m_schemeCombo->addItem(scheme, scheme);
    // activated is sent only when the user picks an item, so the setCurrentIndex calls in redraw
    // never choose a scheme again.
    connect(m_schemeCombo, &QComboBox::activated, this,
            [this](int index) { m_state->chooseScheme(m_schemeCombo->itemData(index).toString()); });
    column->addWidget(_buildDropdownTile(QStringLiteral("palette"), QStringLiteral("settings.general.appearance.theme"),
                                         QStringLiteral("settings.general.appearance.theme_subtitle"), m_schemeCombo));

    m_languageCombo = new QComboBox(this);
    m_languageCombo->setObjectName(QStringLiteral("languageCombo"));
    m_languageCombo->setMinimumWidth(230);
    // Items get empty text here and keep the language code as data; redraw writes "flag name" into
    // them. The item count is fixed at this point.
    for (const AppSettingsPageState::Language &language : m_state->languages())
        m_languageCombo->addItem(QString(), language.code);
    connect(m_languageCombo, &QComboBox::activated, this,
            [this](int index) { m_state->chooseLanguage(m_languageCombo->itemData(index).toString()); });
    column->addWidget(_buildDropdownTile(QStringLiteral("language"), QStringLiteral("settings.general.language.title"),
                                         QStringLiteral("settings.general.language.subtitle"), m_languageCombo));

    m_keepVersionsSwitch = new ToggleSwitch(this);
    m_keepVersionsSwitch->setObjectName(QStringLiteral("keepVersionsSwitch"));
    connect(m_keepVersionsSwitch, &ToggleSwitch::clicked, this,
            [](bool on) { Prefs::regenerateKeepsVersions.set(on); });
    column->addWidget(_buildSwitchTile(QStringLiteral("settings.general.chats.keepVersions"),
                                       QStringLiteral("settings.general.chats.keepVersionsSubtitle"),
                                       QStringLiteral("call_split"), m_keepVersionsSwitch));
    column->addWidget(_buildSectionHeader(QStringLiteral("settings.general.accessibility.title")));
    m_announceSwitch = new ToggleSwitch(this);
    m_announceSwitch->setObjectName(QStringLiteral("announceFullReplySwitch"));
    connect(m_announceSwitch, &ToggleSwitch::clicked, this, [this](bool on) { m_state->setAnnounceFullReply(on); });
    column->addWidget(_buildSwitchTile(QStringLiteral("settings.general.accessibility.announce_full_reply"),
                                       QStringLiteral("settings.general.accessibility.announce_full_reply_subtitle"),
                                       QStringLiteral("record_voice_over"), m_announceSwitch));

    // The divider closes the last section, and the stretch after it keeps every tile at the top
    // when the page is taller than its content.
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addSpacing(8);
    column->addWidget(divider);
    column->addStretch(1);

    connect(m_state, &AppSettingsPageState::changed, this, &AppSettingsPage::redraw);
    // Without a ThemeController the icons are drawn only once, in the palette's window-text
    // colour.
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &AppSettingsPage::refreshIcons);
    if (const TranslationController *translations = TranslationController::instance())
        connect(translations, &TranslationController::currentLocaleChanged, this, &AppSettingsPage::retranslate);
    // The order matters: labels get their texts, icons their pixmaps, then controls their values.
    // retranslate and refreshIcons need the vectors that the builders above have filled.
    retranslate();
    refreshIcons();
    redraw();
}

// The header is recorded in m_texts, so its text appears only when retranslate runs.
QLabel *AppSettingsPage::_buildSectionHeader(const QString &titleKey)
{
    auto *header = new QLabel(this);
    header->setObjectName(QStringLiteral("settingsSectionHeader"));
    header->setFont(sizedFont(font(), 14, QFont::DemiBold));
    header->setContentsMargins(0, 8, 0, 4);
    m_texts.emplace_back(header, titleKey);
    return header;
}

// This forwards to _buildTile and only narrows the control type.
QWidget *AppSettingsPage::_buildSwitchTile(const QString &titleKey, const QString &subtitleKey, const QString &icon,
                                           ToggleSwitch *control)
{
    return _buildTile(icon, titleKey, subtitleKey, control);
}

QWidget *AppSettingsPage::_buildDropdownTile(const QString &icon, const QString &titleKey, const QString &subtitleKey,
                                             QComboBox *control)
{
    return _buildTile(icon, titleKey, subtitleKey, control);
}

// Records the icon label in m_icons and the title and subtitle in m_texts. It also records the
// control with the title key, so the control's accessible name always matches its visible title.
QWidget *AppSettingsPage::_buildTile(const QString &icon, const QString &titleKey, const QString &subtitleKey,
                                     QWidget *control)
{
    auto *tile = new QWidget(this);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(16);

    auto *iconLabel = new QLabel(tile);
    iconLabel->setFixedSize(24, 24);
    m_icons.emplace_back(iconLabel, icon);
    row->addWidget(iconLabel, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(tile);
    title->setObjectName(QStringLiteral("settingsRowTitle"));
    title->setFont(sizedFont(font(), 15, QFont::Medium));
    auto *subtitle = new QLabel(tile);
    subtitle->setObjectName(QStringLiteral("settingsRowSubtitle"));
    subtitle->setFont(sizedFont(font(), 12, QFont::Normal));
    subtitle->setWordWrap(true);
    m_texts.emplace_back(title, titleKey);
    m_texts.emplace_back(subtitle, subtitleKey);
    m_accessibleNames.emplace_back(control, titleKey);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return tile;
}

// Reads every shown value again from the state, the theme controller or Prefs, so it can run at
// any time, including repeatedly.
void AppSettingsPage::redraw()
{
    m_startMaxSwitch->setChecked(m_state->startMaxWindow());
    m_keepThinkingSwitch->setChecked(Prefs::keepThinkingOpen.value());
    m_darkModeSwitch->setChecked(m_state->isDarkMode());
    m_keepVersionsSwitch->setChecked(Prefs::regenerateKeepsVersions.value());
    m_announceSwitch->setChecked(m_state->announceFullReply());
    {
        // The blocker keeps the combo silent while items are removed, added and selected.
        const QSignalBlocker blocker(m_schemeCombo);
        // A stored scheme the list does not offer ("custom") is shown by its name all the same.
        const QString current = m_state->currentScheme();
        const int offered = int(AppSettingsPageState::schemes().size());
        // Drops any item past the offered ones, which is one a previous redraw appended for a
        // scheme the list does not offer. Example: with 12 offered schemes and "custom" appended
        // at index 12, removeItem(12) runs once and the count falls back to 12.
        while (m_schemeCombo->count() > offered)
            m_schemeCombo->removeItem(offered);
        if (m_schemeCombo->findData(current) < 0)
            m_schemeCombo->addItem(current, current);
        // findData succeeds here, because the line above appended the scheme if it was missing.
        m_schemeCombo->setCurrentIndex(m_schemeCombo->findData(current));
        // Swatches are redrawn on each redraw because the primary colours depend on dark mode, and
        // an appended scheme needs its swatch too.
        refreshSwatches();
    }
    const QSignalBlocker blocker(m_languageCombo);
    const auto &languages = m_state->languages();
    // The loop is bounded by both sizes, so a language list and combo of different lengths never
    // index past either one.
    for (int i = 0; i < int(languages.size()) && i < m_languageCombo->count(); ++i)
        m_languageCombo->setItemText(i, languages[size_t(i)].flag + QLatin1Char(' ') + languages[size_t(i)].name);
    // A language that failed to load leaves the current one selected.
    m_languageCombo->setCurrentIndex(m_languageCombo->findData(m_state->currentLocale()));
}

// Items whose data ThemeSchemes::find does not recognise are skipped and keep whatever icon they
// had.
void AppSettingsPage::refreshSwatches()
{
    // Each scheme's primary colour in the current mode, as a small round swatch.
    const bool dark = m_state->isDarkMode();
    for (int i = 0; i < m_schemeCombo->count(); ++i) {
        const ThemeScheme *scheme = ThemeSchemes::find(m_schemeCombo->itemData(i).toString());
        if (!scheme)
            continue;
        const QColor primary = ThemeSchemes::colors(*scheme, dark).primary;
        m_schemeCombo->setItemIcon(i, Icons::drawn(14, 28, [&](QPainter &painter) {
                                       painter.setRenderHint(QPainter::Antialiasing);
                                       painter.setPen(Qt::NoPen);
                                       painter.setBrush(primary);
                                       painter.drawEllipse(QRectF(2, 2, 24, 24));
                                   }));
    }
}

// Looks up every recorded key again with trText. It sets both the visible label texts and the
// controls' accessible names.
void AppSettingsPage::retranslate()
{
    for (const auto &[label, key] : m_texts)
        label->setText(trText(key));
    for (const auto &[control, key] : m_accessibleNames)
        control->setAccessibleName(trText(key));
}

// Uses the theme's onSurfaceVariant colour, or the palette's window-text colour when no
// ThemeController exists, and redraws every recorded icon at 24 pixels.
void AppSettingsPage::refreshIcons()
{
    const ThemeController *theme = ThemeController::instance();
    const QColor color = theme ? theme->colors().onSurfaceVariant : palette().color(QPalette::WindowText);
    for (const auto &[label, name] : m_icons)
        label->setPixmap(Icons::pixmap(name, color, 24));
}
