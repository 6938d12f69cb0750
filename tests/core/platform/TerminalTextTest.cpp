/*
 * Checks two input filters with tables of cases. TerminalText::clean must remove terminal control
 * code points, C1 controls, DEL and bidirectional formatting marks, while keeping newline, tab and
 * any other text. NotebookName::problem must return a non-empty message for names that are paths
 * or that Windows reserves, and an empty string for names it accepts.
 */
#include "core/platform/TerminalText.h"
#include "core/store/NotebookName.h"

#include <gtest/gtest.h>

TEST(TerminalText, DropsEveryControlCharacterButNewlineAndTab)
{
    // Each case carries a name so that a failing EXPECT_EQ reports which input broke. Only the
    // control code points are dropped, so the printable rest of an escape sequence, such as "]0;"
    // or "[2J", stays in the output.
    const struct
    {
        const char *name;
        QString in;
        QString out;
    } cases[] = {
        {"plain text and line structure stay", "a\tb\nc 你好 😀", "a\tb\nc 你好 😀"},
        {"window title (OSC) loses its ESC and BEL", "x\x1b]0;pwned\x07y", "x]0;pwnedy"},
        {"clipboard write (OSC 52)", "\x1b]52;c;ZXZpbA==\x1b\\", "]52;c;ZXZpbA==\\"},
        {"screen clear (CSI)", "\x1b[2J\x1b[H", "[2J[H"},
        {"carriage return cannot overwrite a line", "safe\rEVIL", "safeEVIL"},
        {"DEL and backspace",
         "ab\x7f\x08"
         "c",
         "abc"},
        {"C1 controls (8-bit CSI)",
         QString::fromUtf8("a\xc2\x9b"
                           "31mb\xc2\x85"),
         "a31mb"},
        {"NUL", QString::fromLatin1("a\0b", 3), "ab"},
        {"a right-to-left override cannot reorder a file name",
         QString::fromUtf8("invoice\u202Etxt.exe and \u2066x\u2069 \u202Ay\u202C"), "invoicetxt.exe and x y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalText::clean(c.in), c.out) << c.name;
}

TEST(NotebookName, RefusesPathsAndNamesWindowsCannotHold)
{
    for (const char *bad :
         {"",    "   ",  ".",   "..",         "../outside", "a/b",  "a\\b",   "a:b",     "C:",  "what?",
          "a*",  "a<b>", "a|b", "\"q\"",      "tab\there",  "dot.", "space ", "CON",     "con", "Con.txt",
          "PRN", "AUX",  "NUL", "nul.tar.gz", "COM1",       "com9", "LPT1",   "lpt9.log"}) {
        EXPECT_FALSE(NotebookName::problem(QString::fromUtf8(bad)).isEmpty()) << bad;
    }
    // Near misses of reserved names are accepted: "con-notes" and "CONSOLE" only begin with a
    // device name, and "COM10" and "LPT0" lie outside the refused COM1 to com9 and LPT1 to lpt9
    // forms. A leading dot is accepted, while a trailing dot is refused above.
    for (const char *good :
         {"Default", "Work 2026", "工作", "con-notes", "CONSOLE", "COM10", "LPT0", "my.notes", ".hidden", "a b", "😀"}) {
        EXPECT_EQ(NotebookName::problem(QString::fromUtf8(good)), QString()) << good;
    }
}
