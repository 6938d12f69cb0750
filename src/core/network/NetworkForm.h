#pragma once

#include "core/network/NetworkRoutes.h"

#include <QString>

// The Settings → Network page without widgets: what the fields hold, whether they can be
// applied (each refusal a translation key for the field's message), and applying them at
// once (stored, then every next request follows them).
class NetworkForm
{
public:
    NetworkRoutes::Mode mode = NetworkRoutes::Mode::System;
    QString proxyUrl; // may carry user:password@, which then fill the fields below
    QString user;
    QString password;
    QString noProxy;
    QString caFile;

    struct Errors
    {
        QString proxyUrl;
        QString caFile;
        bool any() const { return !proxyUrl.isEmpty() || !caFile.isEmpty(); }
    };

    // The stored settings.
    static NetworkForm load();
    Errors validate() const;
    // Stores and applies the settings; false (nothing stored) when a field is refused.
    bool apply(Errors *errors = nullptr) const;
    // The global settings these fields describe (the proxy only when it parses).
    NetworkRoutes::Global toGlobal() const;
};
