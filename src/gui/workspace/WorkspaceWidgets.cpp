/*
 * Defines three small widgets. A pane divider reports horizontal drag deltas. A model combo box
 * keeps keyboard and wheel stepping from landing on its trailing action entry. A status label
 * applies its text only while it is visible.
 */
#include "gui/workspace/WorkspaceWidgets.h"

#include "gui/theme/ThemeController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PaneDivider::PaneDivider(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("paneDivider"));
    setAccessibleName(QStringLiteral("Chat list width"));
    setFixedWidth(2);
    setCursor(Qt::SizeHorCursor);
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ThemeColors &colors = ThemeController::current();
    QColor colour = colors.onSurfaceVariant;
    // The idle divider is the variant text colour at 10% opacity. During a drag it is painted in
    // the primary colour.
    colour.setAlphaF(0.1);
    painter.fillRect(rect(), m_dragging ? colors.primary : colour);
}

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Positions are global, so the divider moving under the cursor does not distort the deltas.
    // For example, a press at 300 followed by a move to 310 emits dragged(10), and 310 becomes the
    // new base.
    m_lastX = event->globalPosition().x();
    emit dragStarted();
    update();
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double x = event->globalPosition().x();
    emit dragged(x - m_lastX);
    m_lastX = x;
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    emit dragFinished();
    update();
}

ModelPickerBox::ModelPickerBox(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, &ModelPickerBox::onActivated);
}

template <typename Step> void ModelPickerBox::stepClosed(Step &&step)
{
    // While step runs, m_stepping stops onActivated from asking for the action. If the step lands
    // on the action entry and the index changed, the box falls back to the last model. For
    // example, with five entries (index 4 is the action), Down from 3 lands on 4 and returns to 3
    // with no signal, while End from 2 lands on 4, returns to 3 and emits modelChosen(3).
    const int before = currentIndex();
    m_stepping = true;
    step();
    m_stepping = false;
    if (!isAction(currentIndex()) || before == currentIndex())
        return;
    const int lastModel = count() - 2;
    setCurrentIndex(lastModel);
    if (lastModel != before)
        emit modelChosen(lastModel);
}

void ModelPickerBox::keyPressEvent(QKeyEvent *event)
{
    stepClosed([&] { QComboBox::keyPressEvent(event); });
}

void ModelPickerBox::wheelEvent(QWheelEvent *event)
{
    stepClosed([&] { QComboBox::wheelEvent(event); });
}

void ModelPickerBox::onActivated(int index)
{
    // A model entry is reported whether it was chosen by stepping or from the list. The action is
    // reported only when it was chosen from the open list.
    if (!isAction(index))
        emit modelChosen(index);
    else if (!m_stepping)
        emit actionChosen();
}

void StatusLabel::setStatus(const QString &status)
{
    m_status = status;
    // While hidden, the status is only stored, and showEvent applies the latest one.
    if (isVisible())
        setText(status);
}

void StatusLabel::showEvent(QShowEvent *event)
{
    setText(m_status);
    QLabel::showEvent(event);
}
