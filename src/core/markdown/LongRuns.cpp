/*
 * Prepares text for layout by splitting long runs of characters that contain no breakable space,
 * so that the layout can wrap them. Runs longer than kBreakEvery get a kBreak character inserted
 * every kBreakEvery characters. Runs longer than kMaxRun keep only a head and a tail around a
 * translated note giving how many characters were left out. withoutBreaks removes the kBreak
 * characters again, and longestRun is the cheap test forLayout uses to return most text untouched.
 */
#include "core/markdown/LongRuns.h"

#include "core/i18n/TranslationController.h"

#include <QLocale>

#include <algorithm>

namespace {

// Where the layout may break a line: spaces that are not non-breaking ones.
bool breaksRun(QChar c)
{
    const char16_t u = c.unicode();
    if (u == 0x00A0 || u == 0x2007 || u == 0x202F)
        return false;
    // kBreak itself ends a run, so each piece between inserted breaks is measured on its own.
    return u == LongRuns::kBreak || c.isSpace();
}

// Never between the halves of a surrogate pair or before a combining mark.
bool canBreakBefore(const QString &text, qsizetype at)
{
    return at <= 0 || at >= text.size() || (!text.at(at).isLowSurrogate() && !text.at(at).isMark());
}

void appendWithBreaks(QString &out, const QString &run)
{
    qsizetype sinceBreak = 0;
    for (qsizetype i = 0; i < run.size(); ++i) {
        // A break due before a low surrogate or a combining mark waits for the next allowed place,
        // so a piece can run past kBreakEvery.
        if (sinceBreak >= LongRuns::kBreakEvery && canBreakBefore(run, i)) {
            out += QChar(LongRuns::kBreak);
            sinceBreak = 0;
        }
        out += run.at(i);
        ++sinceBreak;
    }
}

} // namespace

QString LongRuns::forLayout(const QString &text)
{
    if (longestRun(text) <= kBreakEvery)
        return text;
    QString out;
    // Room for one break per kBreakEvery characters plus slack for a cut note.
    out.reserve(text.size() + text.size() / kBreakEvery + 128);
    qsizetype i = 0;
    while (i < text.size()) {
        if (breaksRun(text.at(i))) {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !breaksRun(text.at(end)))
            ++end;
        const qsizetype length = end - i;
        if (length <= kBreakEvery) {
            out += QStringView(text).mid(i, length);
        } else if (length <= kMaxRun) {
            appendWithBreaks(out, text.mid(i, length));
        } else {
            qsizetype head = kHead;
            // The head shrinks until its end neither splits a surrogate pair nor detaches a
            // combining mark; the tail does the same at its start.
            while (!canBreakBefore(text, i + head))
                --head;
            qsizetype tail = kTail;
            while (!canBreakBefore(text, end - tail))
                --tail;
            appendWithBreaks(out, text.mid(i, head));
            out += QStringLiteral(" … ") +
                   trText(QStringLiteral("markdown.long_run_cut"),
                          {{QStringLiteral("count"), QLocale().toString(length - head - tail)}}) +
                   QStringLiteral(" … ");
            appendWithBreaks(out, text.mid(end - tail, tail));
        }
        i = end;
    }
    return out;
}

QString LongRuns::withoutBreaks(const QString &text)
{
    QString out = text;
    out.remove(QChar(kBreak));
    return out;
}

qsizetype LongRuns::longestRun(const QString &text)
{
    qsizetype longest = 0;
    qsizetype current = 0;
    for (const QChar c : text) {
        current = breaksRun(c) ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    return longest;
}
