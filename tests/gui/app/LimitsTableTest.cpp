// The README's table of the limits a user may meet is made from the constants the code uses:
// this test renders it and compares it with the block between the README's markers. Run it
// with VELMORA_WRITE_LIMITS=1 to write the block after changing a limit.
#include "core/account/AuthSession.h"
#include "core/account/SupabaseClient.h"
#include "core/attachments/AttachmentRules.h"
#include "core/catalogue/BackgroundService.h"
#include "core/markdown/LongRuns.h"
#include "core/markdown/MarkdownParser.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/Logging.h"
#include "core/platform/SingleInstance.h"
#include "core/prompts/PromptLibrary.h"
#include "core/providers/ModelDiscovery.h"
#include "core/providers/net/FailureCause.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/render/RenderEngine.h"
#include "core/settings/PreferenceStore.h"
#include "gui/markdown/MarkdownImageLoader.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

const QString kBegin = QStringLiteral("<!-- limits: made by LimitsTableTest, do not edit by hand -->\n");
const QString kEnd = QStringLiteral("<!-- end of limits -->\n");

QString bytes(qint64 n)
{
    if (n >= 1024 * 1024 && n % (1024 * 1024) == 0)
        return QStringLiteral("%1 MB").arg(n / (1024 * 1024));
    if (n >= 1024 && n % 1024 == 0)
        return QStringLiteral("%1 KB").arg(n / 1024);
    return QStringLiteral("%1 bytes").arg(n);
}

QString duration(qint64 ms)
{
    if (ms % (24 * 3600 * 1000LL) == 0)
        return QStringLiteral("%1 days").arg(ms / (24 * 3600 * 1000LL));
    if (ms % 60000 == 0)
        return QStringLiteral("%1 min").arg(ms / 60000);
    if (ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

QString pixels(qint64 area)
{
    const auto side = qint64(std::llround(std::sqrt(double(area))));
    return QStringLiteral("%1 × %1 pixels").arg(side);
}

QString table()
{
    const HttpPolicy::Timeouts timeouts = HttpPolicy::timeouts();
    const render::RenderEngine::Limits render;
    const QList<QStringList> rows = {
        {QStringLiteral("A model's streamed reply"), bytes(HttpPolicy::kMaxReplyBytes),
         QStringLiteral("the reply ends with \"The server's reply was too large and was abandoned.\"")},
        {QStringLiteral("One line (or JSON element) of a stream"), bytes(HttpPolicy::kMaxStreamLineBytes),
         QStringLiteral("the same")},
        {QStringLiteral("Reaching a server; silence within a reply"),
         duration(timeouts.connectMs) + QStringLiteral("; ") + duration(timeouts.idleMs),
         QStringLiteral("the reply ends with a time-out naming the host")},
        {QStringLiteral("An error response's body"), bytes(HttpPolicy::kMaxErrorBodyBytes),
         QStringLiteral("the rest is not read")},
        {QStringLiteral("A server's message in an error"),
         QStringLiteral("%1 characters").arg(FailureCause::kMaxServerMessage), QStringLiteral("cut, as plain text")},
        {QStringLiteral("The remote configuration or model list"), bytes(BackgroundService::kMaxConfigBytes),
         QStringLiteral("refused; what is stored stays")},
        {QStringLiteral("One remote configuration value"), bytes(BackgroundService::kMaxRemoteValueBytes),
         QStringLiteral("ignored, with a log line")},
        {QStringLiteral("The preferences file"), bytes(PreferenceStore::kMaxFileBytes),
         QStringLiteral("the keys within its first ") + bytes(PreferenceStore::kMaxFileBytes) +
             QStringLiteral(" are read, a `.bad` copy is kept")},
        {QStringLiteral("A server's model list (Fetch models)"),
         bytes(ModelDiscovery::kMaxBodyBytes) + QStringLiteral(", ") + duration(ModelDiscovery::kTimeoutMs),
         QStringLiteral("an error saying why")},
        {QStringLiteral("Models in a fetched list, all pages together"), QString::number(ModelDiscovery::kMaxModels),
         QStringLiteral("the rest are left out")},
        {QStringLiteral("Nesting of outside JSON (configuration, server answers)"),
         QStringLiteral("%1 levels").arg(JsonDepth::kLimit), QStringLiteral("refused with an error")},
        {QStringLiteral("Nesting of a chat's messages (imports, stored chats; versions nest inside versions)"),
         QStringLiteral("%1 levels").arg(JsonDepth::kChatLimit),
         QStringLiteral("an import is refused; a stored chat nested deeper opens read-only")},
        {QStringLiteral("An answer of the account backend"),
         bytes(SupabaseClient::kMaxBody) + QStringLiteral(", ") + duration(SupabaseClient::kTimeoutMs),
         QStringLiteral("an error saying why")},
        {QStringLiteral("A session refresh after a failed one"),
         QStringLiteral("waits ") + duration(SupabaseClient::kRetryDelayMs) + QStringLiteral(", doubling to ") +
             duration(SupabaseClient::kMaxRetryDelayMs),
         QStringLiteral("tried again, never in a loop")},
        {QStringLiteral("A session's lifetime"), duration(AuthSession::kMaxLifetime * 1000),
         QStringLiteral("a longer or unreadable expiry is cut to it")},
        {QStringLiteral("A prompt file"), bytes(PromptLibrary::kMaxPromptFileBytes),
         QStringLiteral("skipped, as are links, FIFOs and devices")},
        {QStringLiteral("Markdown nesting"), QStringLiteral("%1 levels").arg(MarkdownParser::kMaxDepth),
         QStringLiteral("deeper elements keep only their text")},
        {QStringLiteral("Characters in a row without a space, in a message view"),
         QStringLiteral("%1; %2").arg(LongRuns::kBreakEvery).arg(LongRuns::kMaxRun),
         QStringLiteral("a line may break after every ") + QString::number(LongRuns::kBreakEvery) +
             QStringLiteral("; a longer run shows its first ") + QString::number(LongRuns::kHead) +
             QStringLiteral(" and last ") + QString::number(LongRuns::kTail) +
             QStringLiteral(" with a note (copy and export keep all)")},
        {QStringLiteral("A formula"), QStringLiteral("%1 characters").arg(render.maxMathChars),
         QStringLiteral("its source is shown")},
        {QStringLiteral("A highlighted code block"), QStringLiteral("%1 characters").arg(render.maxCodeChars),
         QStringLiteral("plain text")},
        {QStringLiteral("Drawing one formula or highlighting one block"),
         duration(std::chrono::milliseconds(render.callTimeout).count()),
         QStringLiteral("given up (source or plain text shown), the engine starts afresh")},
        {QStringLiteral("An image in a reply"),
         bytes(MarkdownImageLoader::kMaxImageBytes) + QStringLiteral(", ") +
             pixels(MarkdownImageLoader::kMaxImagePixels),
         QStringLiteral("the error image; kept at most ") + pixels(MarkdownImageLoader::kKeptPixels) +
             QStringLiteral(", all images share a cache of ") + bytes(MarkdownImageLoader::kCacheBytes)},
        {QStringLiteral("A text file attached to a question"), bytes(AttachmentRules::kMaxTextBytes),
         QStringLiteral("refused with a message, as are empty, binary and non-UTF-8 files")},
        {QStringLiteral("A picture attached to a question"),
         bytes(AttachmentRules::kMaxImageBytes) + QStringLiteral(", ") + pixels(AttachmentRules::kMaxImagePixels),
         QStringLiteral("refused by its header before decoding; sent scaled to at most ") +
             QString::number(AttachmentRules::kMaxSentSide) + QStringLiteral(" pixels on the long side")},
        {QStringLiteral("A request to the running app from a later start"), bytes(SingleInstance::kMaxRequestBytes),
         QStringLiteral("the connection is dropped")},
        {QStringLiteral("The log file"), bytes(Logging::kMaxLogFileSize),
         QStringLiteral("rotated to `velmora.log.1` (three files kept)")},
    };
    QString out = QStringLiteral("| What | Limit | Past it |\n|---|---|---|\n");
    for (const QStringList &row : rows)
        out += QStringLiteral("| %1 | %2 | %3 |\n").arg(row[0], row[1], row[2]);
    return out;
}

TEST(LimitsTableTest, TheReadmeShowsTheLimitsTheCodeUses)
{
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString readme = QString::fromUtf8(file.readAll());
    file.close();
    const qsizetype begin = readme.indexOf(kBegin);
    const qsizetype end = readme.indexOf(kEnd);
    ASSERT_GE(begin, 0) << "the README has no limits block";
    ASSERT_GT(end, begin);
    const qsizetype from = begin + kBegin.size();
    const QString wanted = table();
    if (qEnvironmentVariableIntValue("VELMORA_WRITE_LIMITS") == 1) {
        readme.replace(from, end - from, wanted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(readme.toUtf8());
        return;
    }
    EXPECT_EQ(readme.mid(from, end - from).toStdString(), wanted.toStdString())
        << "a limit changed: run this test with VELMORA_WRITE_LIMITS=1";
}

} // namespace
