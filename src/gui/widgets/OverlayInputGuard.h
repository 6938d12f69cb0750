#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Makes an overlay (a child widget that covers its window, such as the settings panel or the
// prompt sheet) modal for the keyboard, not just for looks: while it is shown, keys and
// shortcuts never reach the widgets beneath it (but for Quit), focus cannot leave it, Escape
// or Ctrl+W closes it from any control inside it, and focus goes back to where it was once
// it closes. Overlays stack: only the one opened last over a window takes the keys.
class OverlayInputGuard : public QObject
{
    Q_OBJECT

public:
    // The guard is a child of `overlay` and lives as long as it.
    static OverlayInputGuard *attach(QWidget *overlay);

    ~OverlayInputGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OverlayInputGuard(QWidget *overlay);
    bool isTopFor(const QWidget *window) const;
    bool contains(const QWidget *widget) const;
    QWidget *focusTarget() const;
    void release();

    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_previousFocus;
    QPointer<QWidget> m_lastInside;
    bool m_released = false;
};
