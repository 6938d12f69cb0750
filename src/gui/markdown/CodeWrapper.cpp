/*
 * Frames a code block for conversation messages: a header with the language and a copy button sits
 * above the block. The colours are picked once, at construction, from the current theme. Dark
 * themes use fixed colours with borders. Light themes take the light palette's roles and have no
 * borders. function() yields the PreConfig wrapper that builds this frame, and messageConfig()
 * installs it.
 */
#include "gui/markdown/CodeWrapper.h"

#include "gui/markdown/MarkdownTheme.h"
#include "gui/theme/ThemeController.h"

CodeWrapper::CodeWrapper(std::shared_ptr<EmbeddedView> childView, const QString &codeText, const QString &languageName)
    : child(std::move(childView))
    , code(codeText)
    , language(languageName)
    , colors(look(MarkdownTheme::isDark()))
{
    labelStyle.color = colors.foreground;
    labelStyle.fontSize = 12;
    labelStyle.fontWeight = 700;
    bodyStyle.color = colors.foreground;
    bodyStyle.fontSize = 14;
    bodyStyle.lineHeight = 1.5;
    bodyStyle.fontFamily = QStringLiteral("monospace");
    // The button copies the untrimmed block text.
    copyButton = std::make_shared<CopyButtonView>();
    copyButton->code = code;
    copyButton->color = colors.foreground;
}

CodeWrapper::Look CodeWrapper::look(bool dark)
{
    Look l;
    if (dark) {
        l.frameFill = QColor::fromRgba(0xFF1E1E1E);
        l.frameBorder = QColor::fromRgba(0xFF404040);
        l.headerFill = QColor::fromRgba(0xFF2D2D2D);
        l.headerBorder = QColor::fromRgba(0xFF404040);
        l.foreground = QColor::fromRgba(0xFFD4D4D4);
        return l;
    }
    // The light scheme's roles, also while the dark column is not in use.
    const ThemeController *theme = ThemeController::instance();
    // Falls back to the default light colours when no theme controller exists. Both borders stay
    // unset in this branch.
    const ThemeColors light = theme ? theme->lightTheme() : ThemeController::fallback(false);
    const QColor surfaceHighest = light.surfaceContainerHighest;
    l.foreground = light.onSurfaceVariant;
    l.headerFill = surfaceHighest;
    l.frameFill = surfaceHighest;
    // The frame is the header's colour at half opacity.
    l.frameFill.setAlphaF(0.5);
    return l;
}

CodeWrapperFunction CodeWrapper::function()
{
    return [](std::shared_ptr<EmbeddedView> child, const QString &code,
              const QString &language) -> std::shared_ptr<EmbeddedView> {
        return std::make_shared<CodeWrapper>(std::move(child), code, language);
    };
}

MarkdownConfig CodeWrapper::messageConfig()
{
    // A message configuration that sets only the code-block configuration, with every block
    // framed.
    return MarkdownConfig({std::make_shared<PreConfig>(PreConfig().copy(function()))});
}
