#pragma once

#include <QString>

// Text as a message view lays it out. Qt's line breaking looks ahead for a break
// opportunity to the end of the run it is in, once for every line it makes, so a run
// without spaces costs the square of its length: a 128 KB line of base64 took 4 s to show,
// 16 MB never did. A view therefore gets a zero-width space after every kBreakEvery
// characters of a run without spaces, and a run longer than kMaxRun is shown cut in the
// middle with a note. The message itself (copy, export, what is stored) keeps every
// character.
class LongRuns
{
public:
    static constexpr qsizetype kBreakEvery = 64;
    static constexpr qsizetype kMaxRun = 8192;
    static constexpr qsizetype kHead = 6144; // of a cut run, shown before the note
    static constexpr qsizetype kTail = 1024; // and after it

    static QString forLayout(const QString &text);
    // The text a view hands back (a copied selection) without the breaks forLayout added.
    static QString withoutBreaks(const QString &text);
    // The most characters in a row without a space or a zero-width space.
    static qsizetype longestRun(const QString &text);

    static constexpr char16_t kBreak = 0x200B;
};
