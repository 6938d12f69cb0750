#pragma once

#include <QIcon>
#include <QPalette>

class QToolButton;
class QWidget;

// The few icons of the models and prompts pages, drawn from symbol glyphs in a palette
// colour. One place to swap them for the app's icon set.
class PageIcons
{
public:
    enum class Kind
    {
        add,
        edit,
        duplicate,
        remove,
        builtInModel,
        customModel,
        info,
        copy,
        send,
        playlistAdd,
    };

    // The icon drawn in `role` of the widget's palette (disabled state in its disabled colour).
    static QIcon icon(Kind kind, const QWidget *widget, QPalette::ColorRole role = QPalette::ButtonText);
    // The icon drawn in `color` (disabled: the same at 38 %).
    static QIcon icon(Kind kind, const QWidget *widget, const QColor &color);
    // A flat tool button with that icon; its tooltip and accessible name are the translation of `tooltipKey`.
    static QToolButton *button(Kind kind, const char *tooltipKey, const QString &objectName, QWidget *parent);
};
