#pragma once

#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/MarkdownConfig.h"

#include <QColor>

#include <memory>

// The frame the conversation view puts around a code block: a header with the language
// and a copy button, and the block below it. Dark themes get a dark frame around a dark box.
struct CodeWrapper : EmbeddedView
{
    struct Look
    {
        QColor frameFill;
        std::optional<QColor> frameBorder; // 1 on all sides
        QColor headerFill;
        std::optional<QColor> headerBorder; // 1 at the bottom
        QColor foreground;
    };

    CodeWrapper(std::shared_ptr<EmbeddedView> child, const QString &code, const QString &language);

    Kind kind() const override { return Kind::CodeWrapper; }
    QString plainText() const override { return child ? child->plainText() : code; }

    // The look for the current theme (MarkdownTheme::isDark()).
    static Look look(bool dark);
    // The PreConfig wrapper that frames every code block, and the configuration of a
    // conversation message that uses it.
    static CodeWrapperFunction function();
    static MarkdownConfig messageConfig();

    std::shared_ptr<EmbeddedView> child;
    QString code; // what the copy button copies: the block's text, untrimmed
    QString language;
    Look colors;
    qreal margin = 8; // above and below
    qreal radius = 8;
    QMarginsF headerPadding{16, 8, 16, 8};
    QMarginsF bodyPadding{16, 16, 16, 16};
    TextStyle labelStyle; // foreground, 12, weight 700
    TextStyle bodyStyle;  // foreground, 14, line height 1.5, monospace
    std::shared_ptr<struct CopyButtonView> copyButton;
};

// The header's copy icon; pressing it puts `code` on the clipboard.
struct CopyButtonView : EmbeddedView
{
    Kind kind() const override { return Kind::CopyButton; }
    bool isBlock() const override { return false; }
    QString plainText() const override { return QString(); }
    QString code;
    QColor color;
    qreal iconSize = 18;
    qreal padding = 1;
};
