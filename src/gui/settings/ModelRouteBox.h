#pragma once

#include "core/network/NetworkRoutes.h"

#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

// The model dialog's network part: how this model's server is reached (as in Settings →
// Network, through a proxy of its own, or directly) and an extra certificate authority.
class ModelRouteBox : public QWidget
{
    Q_OBJECT
public:
    explicit ModelRouteBox(QWidget *parent = nullptr);

    void setValue(const NetworkRoutes::ForModel &settings);
    // The settings as filled in; nothing, with the reasons shown under the fields, when a
    // field is refused.
    std::optional<NetworkRoutes::ForModel> value();

private:
    void syncVisibility();

    QComboBox *m_route = nullptr;
    QWidget *m_manual = nullptr;
    QLineEdit *m_proxyUrl = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_proxyError = nullptr;
    QLineEdit *m_caFile = nullptr;
    QLabel *m_caError = nullptr;
};
