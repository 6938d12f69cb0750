// The floor for start-up figures: the smallest Qt Widgets program that shows a window of
// the app's size and quits once it has painted its first frame. With VELMORA_STARTUP_TRACE=1
// it reports that frame in the app's trace format.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

long long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class FirstFrameWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        QTimer::singleShot(0, qApp, [] {
            if (qEnvironmentVariableIntValue("VELMORA_STARTUP_TRACE") == 1) {
                timespec wall{};
                clock_gettime(CLOCK_REALTIME, &wall);
                std::fprintf(stderr, "velmora-startup first-frame 0 0 %lld%09ld %lld\n",
                             static_cast<long long>(wall.tv_sec), wall.tv_nsec, peakResidentKb());
            }
            QApplication::quit();
        });
    }

private:
    bool m_painted = false;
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
