#pragma once

class QLabel;
class QScrollArea;
class QString;
class QVBoxLayout;
class QWidget;

// The frame of a settings page that scrolls: a frameless scroll area filling `page`, and a
// column of content under the page's title. The caller fills `column`, then hands
// `content` to `scroll->setWidget`.
struct ScrollingPage
{
    QScrollArea *scroll = nullptr;
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;

    static ScrollingPage build(QWidget *page, const QString &titleKey);
};
