#pragma once

#include "core/network/NetworkForm.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPushButton;

// Settings → Network: the proxy mode (System, Manual HTTP or SOCKS5 with optional
// credentials, None), hosts that never use a proxy, an extra certificate authority, and a
// test that says which way a request went. "Apply" stores the settings and every next
// request follows them; "Test" applies first.
class NetworkPage : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkPage(QWidget *parent = nullptr);

    // The app's network manager for the test (set once at start-up).
    static void useNetwork(QNetworkAccessManager *network);

    NetworkForm form() const;

public slots:
    bool apply();
    QCoro::Task<> test();

signals:
    void testFinished();

private:
    void syncEnabled();

    QButtonGroup *m_mode = nullptr;
    QLineEdit *m_proxyUrl = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_proxyError = nullptr;
    QLineEdit *m_noProxy = nullptr;
    QLineEdit *m_caFile = nullptr;
    QLabel *m_caError = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_testUrl = nullptr;
    QPushButton *m_testButton = nullptr;
    QLabel *m_testResult = nullptr;
};
