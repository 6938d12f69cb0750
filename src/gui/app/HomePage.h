#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <QPointer>

class BackgroundService;
class QToolButton;

// The main window: a 56-wide menu column, a 1-wide divider and the chat workspace, which
// is 113 pixels narrower than the window (a strip at the right edge stays empty).
class HomePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMenuWidth = 56;
    static constexpr int kDividerWidth = 1;
    static constexpr int kRightStrip = 56;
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
};
