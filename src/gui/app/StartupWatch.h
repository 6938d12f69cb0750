#pragma once

#include <QObject>

class AIChatPage;

// Watches the window's first frames: the first paint, the first frame that shows the
// workspace with the remembered chat's messages, and the first once their formulas and code
// pictures are in. The render engine and the configuration check are held until the
// workspace frame, so that loading the JavaScript engines or the network does not delay it. Each frame is a start-up
// trace mark; with VELMORA_EXIT_AFTER_FIRST_FRAME=1 the app quits after the workspace frame, with "formulas" after the
// pictures. It removes itself once done.
class StartupWatch : public QObject
{
public:
    // Before the window is built: formulas and code of the first chat then paint as text
    // until the workspace frame is out, and the configuration check waits for it too.
    static void holdPictures();
    StartupWatch(QWidget *window, AIChatPage *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void afterFrame();
    bool workspaceShown() const;
    bool picturesIn() const;
    void finish();
    static bool watchesPictures();
    static void releaseHeldWork();

    QWidget *m_window;
    AIChatPage *m_page;
    enum class Stage
    {
        FirstFrame,
        Workspace,
        Pictures,
        Done
    } m_stage = Stage::FirstFrame;
    bool m_checkQueued = false;
    bool m_itemPainted = false;
};
