/*
 * Checks whether a notebook name can serve as a file base name. It returns a readable reason for
 * the first rule the name breaks, or an empty string when the name passes every rule.
 */
#include "core/store/NotebookName.h"

#include <QRegularExpression>

QString NotebookName::problem(const QString &name)
{
    // A name of only spaces counts as empty.
    if (name.trimmed().isEmpty())
        return QStringLiteral("the name is empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("the name is a folder reference");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("the name contains a control character");
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return QStringLiteral("the name contains the character \"%1\", which file names cannot hold").arg(c);
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("the name ends with a dot or a space");
    // Windows reserves these device names, also with any extension ("con.txt").
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9¹²³]|LPT[1-9¹²³])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The match runs on the trimmed name, so " con" is caught too. "COM1.db" is rejected, but
    // "COM10" passes, because only one digit may follow COM.
    if (reserved.match(name.trimmed()).hasMatch())
        return QStringLiteral("the name is reserved for a device on Windows");
    // An empty result means the name is acceptable.
    return QString();
}
