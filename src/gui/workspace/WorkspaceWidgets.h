#pragma once

#include <QComboBox>
#include <QLabel>
#include <QWidget>

// The 2-wide divider between the chat list and the conversation: dragging it reports the
// horizontal movement.
class PaneDivider : public QWidget
{
    Q_OBJECT

public:
    explicit PaneDivider(QWidget *parent = nullptr);
    bool isDragging() const { return m_dragging; }

signals:
    void dragStarted();
    void dragged(double dx);
    void dragFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_dragging = false;
    double m_lastX = 0;
};

// The model picker: a combo box whose last entry is an action (adding a custom model), not a
// model. Stepping through the closed box (arrows, End, the wheel, typing) stops at the last
// model; only choosing the entry in the open list (a click, Enter) asks for the action.
class ModelPickerBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ModelPickerBox(QWidget *parent = nullptr);

signals:
    void modelChosen(int index);
    void actionChosen();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    bool isAction(int index) const { return count() > 1 && index == count() - 1; }
    template <typename Step> void stepClosed(Step &&step);
    void onActivated(int index);

    bool m_stepping = false;
};

// The loading screen's status line. It takes its text only while on screen: laid out unseen
// behind the workspace, a status in another script would load fonts nothing shows.
class StatusLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
    void setStatus(const QString &status);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_status;
};
