// The floor for start-up figures: the smallest Qt Widgets program that shows a window of
// the app's size and quits once it has painted its first frame.
#include <QApplication>
#include <QTimer>
#include <QWidget>

class FirstFrameWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    FirstFrameWindow window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(1140, 800);
    window.show();
    return QApplication::exec();
}
