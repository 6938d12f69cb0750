#include "gui/settings/AboutPage.h"

#include "core/i18n/TranslationController.h"
#include "core/platform/Assets.h"
#include "core/platform/CommonUtil.h"
#include "gui/app/Icons.h"
#include "gui/settings/PageFonts.h"
#include "gui/settings/ScrollingPage.h"
#include "gui/theme/ThemeController.h"
#include "gui/widgets/MessageBar.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *paragraph(const QString &text, QWidget *parent)
{
    // Line height 1.5 through rich text; the text is our own translation, escaped anyway.
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<p style=\"line-height: 150%;\">%1</p>")
                       .arg(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    label->setWordWrap(true);
    // Text can be selected and copied, but links are not opened.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

AboutPage::AboutPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutPage"));
    const auto [scroll, content, column] = ScrollingPage::build(this, QStringLiteral("settings.about.title"));
    scroll->setObjectName(QStringLiteral("aboutScroll"));

    auto *icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // From the vector source for the sharpest screen: never a small picture scaled up.
    icon->setPixmap(
        QIcon(Assets::path(QStringLiteral("icons/velmora.svg"))).pixmap(QSize(100, 100), qApp->devicePixelRatio()));
    icon->setFixedSize(100, 100);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("Velmora"), content);
    name->setObjectName(QStringLiteral("aboutProductName"));
    name->setFont(sizedFont(font(), 24, QFont::Bold));
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *version = new QLabel(
        trText(QStringLiteral("settings.about.version")) + QLatin1Char(' ') + CommonUtil::getAppVersion(), content);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setFont(sizedFont(font(), 15, QFont::Normal));
    column->addWidget(version, 0, Qt::AlignHCenter);
    auto *copyright = new QLabel(trText(QStringLiteral("settings.about.copyright")), content);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    copyright->setFont(sizedFont(font(), 12, QFont::Normal));
    column->addWidget(copyright, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    // Each entry expands into two translation keys: "features" gives settings.about.features.title
    // and settings.about.features.content.
    const struct
    {
        const char *section;
        bool copy;
    } sections[] = {{"app_description", false},
                    {"features", false},
                    {"privacy_policy", false},
                    {"contact_us", true},
                    {"open_source", false}};
    for (const auto &section : sections) {
        const QString base = QStringLiteral("settings.about.") + QString::fromLatin1(section.section);
        column->addWidget(
            _buildSection(base + QStringLiteral(".title"), base + QStringLiteral(".content"), section.copy));
    }

    column->addSpacing(12);
    m_updateButton = new QPushButton(trText(QStringLiteral("settings.about.check_update")), content);
    m_updateButton->setObjectName(QStringLiteral("checkUpdateButton"));
    m_updateButton->setDefault(true);
    m_updateButton->setCursor(Qt::PointingHandCursor);
    connect(m_updateButton, &QPushButton::clicked, this, &AboutPage::checkUpdate);
    column->addWidget(m_updateButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);

    m_messageBar = new MessageBar(this);
    if (const ThemeController *theme = ThemeController::instance())
        connect(theme, &ThemeController::themeChanged, this, &AboutPage::refreshIcons);
    refreshIcons();
}

QWidget *AboutPage::_buildSection(const QString &titleKey, const QString &contentKey, bool showCopyButtons)
{
    auto *section = new QWidget(this);
    // Takes the third dot-separated field: settings.about.features.title gives the object name
    // aboutSection.features.
    section->setObjectName(QStringLiteral("aboutSection.") + titleKey.section(QLatin1Char('.'), 2, 2));
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 4);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    auto *title = new QLabel(trText(titleKey), section);
    title->setObjectName(QStringLiteral("aboutSectionTitle"));
    title->setFont(sizedFont(font(), 17, QFont::DemiBold));
    row->addWidget(title, 1);
    const QString content = trText(contentKey);
    if (showCopyButtons) {
        m_copyButton = new QToolButton(section);
        m_copyButton->setObjectName(QStringLiteral("copyContactButton"));
        m_copyButton->setAutoRaise(true);
        m_copyButton->setIconSize(QSize(18, 18));
        m_copyButton->setToolTip(trText(QStringLiteral("settings.about.copy_tooltip")));
        m_copyButton->setAccessibleName(m_copyButton->toolTip());
        m_copyButton->setCursor(Qt::PointingHandCursor);
        // The lambda holds the translated text as it was when the section was built.
        connect(m_copyButton, &QToolButton::clicked, this, [content] { QApplication::clipboard()->setText(content); });
        row->addWidget(m_copyButton);
    }
    column->addLayout(row);
    auto *body = paragraph(content, section);
    body->setObjectName(QStringLiteral("aboutSectionContent"));
    body->setFont(sizedFont(font(), 14, QFont::Normal));
    column->addWidget(body);
    return section;
}

void AboutPage::checkUpdate()
{
    // Shows the checking message for 2000 ms, then the latest-version message for 2000 ms; nothing
    // else runs between them.
    m_messageBar->showMessage(trText(QStringLiteral("settings.about.checking_update")), 2000);
    // The timer is tied to the page, so the second message is dropped if the page is deleted
    // first.
    QTimer::singleShot(2000, this, [this] {
        m_messageBar->showMessage(trText(QStringLiteral("settings.about.latest_version")), 2000);
    });
}

void AboutPage::refreshIcons()
{
    const ThemeController *theme = ThemeController::instance();
    // Without a theme controller, the palette's highlighted-text and window-text colours stand in.
    const QColor accent = theme ? theme->colors().onPrimary : palette().color(QPalette::HighlightedText);
    const QColor muted = theme ? theme->colors().onSurfaceVariant : palette().color(QPalette::WindowText);
    m_updateButton->setIcon(Icons::icon(QStringLiteral("system_update"), accent, 18));
    // The copy button exists only when a section with copy set was built.
    if (m_copyButton)
        m_copyButton->setIcon(Icons::icon(QStringLiteral("content_copy"), muted, 18));
}
