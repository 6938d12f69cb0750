#pragma once

#include <QColor>

class QWidget;

// The colour roles the workspace draws with, read from the current theme in one place.
struct WorkspaceColors
{
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor surface;
    QColor surfaceContainer;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor successContainer;
    QColor onSuccessContainer;

    static WorkspaceColors current(const QWidget *widget = nullptr);
};
