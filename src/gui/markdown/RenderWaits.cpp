/*
 * Builds the string keys for formula and code waits, and sends each noted key to the innermost
 * collecting scope through one file-level pointer that each Scope saves on entry and restores on
 * exit.
 */
#include "gui/markdown/RenderWaits.h"

namespace {
// Views build on the UI thread only.
RenderWaits *g_current = nullptr;
} // namespace

QString RenderWaits::mathKey(const QString &tex, bool display)
{
    // The first character gives the kind, "M" for display and "m" for inline, which is what
    // isMathKey tests.
    return (display ? QStringLiteral("M") : QStringLiteral("m")) + tex;
}

QString RenderWaits::codeKey(const QString &line, const QString &language)
{
    // The NUL between language and line keeps pairs apart whose plain joined text would be the
    // same.
    return QStringLiteral("c") + language + QChar(0) + line;
}

void RenderWaits::note(const QString &key)
{
    if (g_current)
        g_current->m_keys.insert(key);
}

RenderWaits::Scope::Scope(RenderWaits *waits)
    : m_previous(g_current)
{
    g_current = waits;
}

RenderWaits::Scope::~Scope()
{
    g_current = m_previous;
}

RenderArrivals *RenderArrivals::instance()
{
    static RenderArrivals arrivals;
    return &arrivals;
}
