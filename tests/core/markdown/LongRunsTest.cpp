// Long runs without spaces, as a message view hands them to the layout.
#include "RestoreGuard.h"

#include "core/i18n/TranslationController.h"
#include "core/markdown/LongRuns.h"
#include "core/settings/AppSetting.h"

#include <QLocale>

#include <gtest/gtest.h>

// Each case must come out of forLayout with no run longer than kBreakEvery plus one unit, must
// read back unchanged through withoutBreaks, and must not have an inserted break between the two
// halves of a surrogate pair or between a letter and its combining mark.
TEST(LongRuns, BreaksEveryRunWithoutSpacesAtABoundedDistanceAndNeverInsideACharacter)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const QString accented = QStringLiteral("e\u0301");          // a letter and its combining mark
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
        {"exactly the distance", QString(LongRuns::kBreakEvery, QLatin1Char('a'))},
        {"one past it", QString(LongRuns::kBreakEvery + 1, QLatin1Char('a'))},
        {"spaces reset the count", (QString(60, QLatin1Char('a')) + QLatin1Char(' ')).repeated(50)},
        {"surrogate pairs", emoji.repeated(500)},
        {"combining marks", accented.repeated(500)},
        {"odd offset of pairs", QStringLiteral("x") + emoji.repeated(500)},
        {"just under the cut", QString(LongRuns::kMaxRun, QLatin1Char('b'))},
        {"non-breaking spaces do not break", QStringLiteral("x\u00A0").repeated(400)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString laid = LongRuns::forLayout(c.text);
        // The check passes with a run one unit longer than kBreakEvery.
        EXPECT_LE(LongRuns::longestRun(laid), LongRuns::kBreakEvery + 1);
        EXPECT_EQ(LongRuns::withoutBreaks(laid), c.text);
        for (qsizetype i = 0; i < laid.size(); ++i) {
            // Only inserted breaks that have a following unit are checked. A break at the very end
            // has nothing after it to split.
            if (laid.at(i).unicode() != LongRuns::kBreak || i + 1 >= laid.size())
                continue;
            // Streaming the index makes a failure show where in the laid-out text the bad break
            // sits.
            EXPECT_FALSE(laid.at(i + 1).isLowSurrogate() || laid.at(i + 1).isMark()) << i;
        }
    }
    // Nothing changes where nothing needs to.
    const QString prose = QStringLiteral("An ordinary line of prose, with words of usual length.");
    // Text whose runs are all short must come back identical, with no break inserted.
    EXPECT_EQ(LongRuns::forLayout(prose), prose);
}

TEST(LongRuns, ARunPastTheCutKeepsItsHeadAndTailAndSaysHowMuchIsLeftOut)
{
    QString run;
    // Concatenates base-36 numbers (… "9", "a", …, "z", "10", …) until the run holds at least
    // 100000 units. None of them contains a space, so the whole thing is one run.
    for (int i = 0; run.size() < 100000; ++i)
        run += QString::number(i, 36);
    const QString text = QStringLiteral("before ") + run + QStringLiteral(" after");
    // The elision note is translated text. The test therefore fixes English and registers a
    // controller before forLayout is called.
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    // Declared after translations, so its lambda runs first and clears the registration before the
    // controller it points at is destroyed.
    RestoreGuard unregister([] { TranslationController::registerInstance(nullptr); });
    const QString laid = LongRuns::forLayout(text);
    // Staying under twice kMaxRun shows that the middle of the run was cut rather than only broken
    // up.
    EXPECT_LT(laid.size(), 2 * LongRuns::kMaxRun);
    const QString back = LongRuns::withoutBreaks(laid);
    EXPECT_TRUE(back.startsWith(QStringLiteral("before ") + run.left(LongRuns::kHead) + QStringLiteral(" … ")));
    EXPECT_TRUE(back.endsWith(QStringLiteral(" … ") + run.right(LongRuns::kTail) + QStringLiteral(" after")));
    // The left-out count is the run length less the kept head and tail. It is formatted with the
    // default QLocale so its digit grouping matches what forLayout writes.
    const QString left = QLocale().toString(run.size() - LongRuns::kHead - LongRuns::kTail);
    EXPECT_TRUE(back.contains(left + QStringLiteral(" characters not shown here")))
        << back.mid(6100, 200).toStdString();
    // The break rule still holds for the head and tail that are kept.
    EXPECT_LE(LongRuns::longestRun(laid), LongRuns::kBreakEvery + 1);
}
