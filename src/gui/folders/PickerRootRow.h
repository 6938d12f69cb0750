#pragma once

#include <QAbstractButton>
#include <QColor>

class QPalette;

// A full-width checkable row of the folder picker: a 24 by 24 icon and a bold title,
// highlighted while checked. A button, so it takes focus, Space and the accessibility role.
class PickerRootRow : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kHeight = 40;

    explicit PickerRootRow(const QIcon &icon, const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The highlight of a chosen row: the primary container at 50% opacity behind text in
    // the primary colour, both taken from the palette's highlight role.
    static QColor chosenBackground(const QPalette &palette);
    static QColor chosenText(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;
};
