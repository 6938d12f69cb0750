#pragma once

#include "gui/markdown/TextStyle.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct EmbeddedView;

// What a span node builds: a text span with text and/or child spans (optionally styled
// and tappable), or a span that embeds a view. The document builder turns spans into
// one rich-text document per message.
struct InlineSpan
{
    QString text;
    std::optional<TextStyle> style;
    std::vector<InlineSpan> children;
    // Non-empty: tapping the span opens this target.
    QString link;
    std::shared_ptr<EmbeddedView> view;

    static InlineSpan textSpan(const QString &text, std::optional<TextStyle> style = std::nullopt)
    {
        InlineSpan span;
        span.text = text;
        span.style = std::move(style);
        return span;
    }
    static InlineSpan childrenSpan(std::vector<InlineSpan> children, std::optional<TextStyle> style = std::nullopt)
    {
        InlineSpan span;
        span.children = std::move(children);
        span.style = std::move(style);
        return span;
    }
    static InlineSpan embedded(std::shared_ptr<EmbeddedView> view)
    {
        InlineSpan span;
        span.view = std::move(view);
        return span;
    }

    // The text a reader sees, views included as their text form.
    QString plainText() const;
};
