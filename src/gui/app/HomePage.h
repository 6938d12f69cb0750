#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <QPointer>

class BackgroundService;
class QToolButton;

// The main window: a 56-wide menu column, a 1-wide divider and the chat workspace, which
// fills the rest up to the window's right edge.
class HomePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMenuWidth = 56;
    static constexpr int kDividerWidth = 1;
    static constexpr int kMinimumWidth = 1140;
    static constexpr int kMinimumHeight = 800;

    enum class RefresherControl
    {
        StartAndStop, // the application's form: started now, stopped when the page goes away
        WatchOnly
    };

    // The window is maximised or centred once `refresher` reports a model list (its
    // initializedChanged signal); without a refresher, as soon as it is shown.
    explicit HomePage(BackgroundService *refresher = nullptr, RefresherControl control = RefresherControl::StartAndStop,
                      QWidget *parent = nullptr);
    ~HomePage() override;

    // The minimum window size: 1140 x 800 where the screen's free area (less the window
    // frame) holds it, else that area, so every control stays reachable on a small or
    // scaled screen.
    static QSize minimumSizeFor(const QSize &available, const QSize &frame = QSize());
    // Applies that minimum for the screen the window is on now, and again whenever the
    // window changes screens or the screen's free area changes.
    void fitMinimumToScreen();

    // The box the chat workspace lives in.
    QWidget *workspaceArea() const { return m_workspaceArea; }
    // Places `workspace` in the workspace area (the page takes ownership).
    void setWorkspace(QWidget *workspace);

    // True once the placement step (maximise or centre) has run.
    bool placementDone() const { return m_placementDone; }

signals:
    // The settings dialog was opened on a page (0: user profile, 3: application settings).
    void settingsRequested(int pageIndex);
    void placementFinished();
    // Ctrl+Q: the owner stops what runs and quits.
    void quitRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_buildMenuPanel();
    QWidget *_buildMainForm();
    QCoro::Task<> _initializeApp();
    void _checkStartMaxWindow();
    void _clickSettings(int pageIndex);
    void _clickHomepage();
    void retranslate();
    void refreshIcons();

    void _build();

    QPointer<BackgroundService> m_refresher;
    bool m_controlsRefresher = false;
    QWidget *m_workspaceArea = nullptr;
    QToolButton *m_homeButton = nullptr;
    QToolButton *m_profileButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
    bool m_placementDone = false;
    QMetaObject::Connection m_screenArea;
    bool m_followsScreen = false;
    bool m_screenWatched = false;
};
