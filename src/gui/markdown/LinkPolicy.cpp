/*
 * Decides what a click on a link does and builds the text shown before asking about it.
 */
#include "gui/markdown/LinkPolicy.h"

LinkPolicy::Action LinkPolicy::actionFor(const QUrl &url)
{
    if (url.isEmpty() || url.toString() == QLatin1String("#"))
        return Action::Ignore;
    const QString scheme = url.scheme().toLower();
    // A web URL without a host, such as "http:x", falls through to Ask.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.isValid() && !url.host().isEmpty())
        return Action::Open;
    if (scheme == QLatin1String("mailto") && url.isValid())
        return Action::Open;
    return Action::Ask;
}

QString LinkPolicy::displayTarget(const QUrl &url, qsizetype maxLength)
{
    QString text = url.isValid() ? QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded)) : url.toString();
    // Line breaks and other controls cannot hide the rest of the target.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar(0xFFFD);
    }
    if (maxLength > 1 && text.size() > maxLength) {
        const qsizetype half = (maxLength - 1) / 2;
        // With the default 200, half is 99: the first 99 characters, the ellipsis, then the last
        // 100, 200 in all.
        text = text.left(half) + QChar(0x2026) + text.right(maxLength - 1 - half);
    }
    return text;
}
