#pragma once

#include <QString>
#include <QUrl>

// What a click on a link of a reply does. A reply is outside input, so only web and mail
// addresses open at once; any other target (javascript:, file:, smb:, custom schemes,
// relative names) opens only after the user has seen it and agreed.
class LinkPolicy
{
public:
    enum class Action
    {
        Ignore, // no target
        Open,
        Ask
    };
    static Action actionFor(const QUrl &url);

    // The target as it will be opened, written so that it cannot pose as another one
    // (host in ASCII, everything else percent-encoded), shortened in its middle.
    static QString displayTarget(const QUrl &url, qsizetype maxLength = 200);
};
