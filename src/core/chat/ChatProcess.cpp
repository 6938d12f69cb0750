/*
 * Keeps one chat's messages in memory as JSON objects, loads them once from the database, streams
 * replies through AllAIService and writes the list back through DatabaseService::saveConversation.
 * The calls that send, edit, delete or switch versions first run loadNow, then change m_messages
 * and tell the views through messagesReset, messagesAppended or messageChanged, plus the update
 * callback. m_generation marks async work as stale, and m_replyIndex points at the reply being
 * streamed. m_previousReply and m_editedPath hold what cancel puts back. m_storedCount and
 * m_storedMessages record how much of memory matches the stored text, so a save can merge with a
 * list another writer changed.
 */
#include "core/chat/ChatProcess.h"

#include "core/attachments/ImageStore.h"
#include "core/chat/MessageVersions.h"
#include "core/i18n/TranslationController.h"
#include "core/platform/Clock.h"
#include "core/platform/CommonUtil.h"
#include "core/platform/ErrorText.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/LocalTime.h"
#include "core/platform/Logging.h"
#include "core/providers/AllAIService.h"
#include "core/providers/net/ReplyStream.h"
#include "core/settings/Prefs.h"
#include "core/store/DatabaseService.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// A stored value read as text: strings as themselves, null or missing as "", anything
// else in its JSON form.
QString textOf(const ChatProcess::Message &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (it->is_string())
        return fromStd(it->get<std::string>());
    // Any other type comes back as compact JSON: a stored number 3 reads as "3", an object as its
    // one-line text. Invalid UTF-8 inside it is replaced rather than thrown on.
    return fromStd(it->dump(-1, ' ', false, ChatProcess::Message::error_handler_t::replace));
}

// Shown as a failed reply's content; the stream error handler adds the provider's cause on a new
// line when there is one.
const QString kStreamErrorText =
    QStringLiteral("Error: Failed to get response from AI service. Please try again later.");

// The valid image names of a message; anything else in its "images" value is ignored.
QStringList imageNamesOf(const ChatProcess::Message &object)
{
    QStringList names;
    const auto it = object.find("images");
    if (it == object.end() || !it->is_array())
        return names;
    for (const auto &item : *it) {
        if (!item.is_string())
            continue;
        const QString name = fromStd(item.get<std::string>());
        // Non-string items are skipped, and a repeated name is kept once, at its first place.
        if (ImageStore::isValidName(name) && !names.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace

// A null databaseService falls back to DatabaseService::instance(). Each session gets its own
// AllAIService on the given network manager and starts on the system clock.
ChatProcess::ChatProcess(QString chatId, QString notebookId, UpdateCallback onUpdate, QNetworkAccessManager *network,
                         DatabaseService *databaseService, QObject *parent)
    : QObject(parent)
    , m_notebookId(std::move(notebookId))
    , m_chatId(std::move(chatId))
    , m_onUpdate(std::move(onUpdate))
    , m_aiService(std::make_shared<AllAIService>(network))
    , m_databaseService(databaseService ? databaseService : &DatabaseService::instance())
    , m_clock(Clock::system())
{
    // One event-loop turn later, so that whoever constructs the session has stored it
    // before the load reports its messages and model.
    QTimer::singleShot(0, this, [this] { loadNow(); });
}

void ChatProcess::loadNow()
{
    // A send, delete or clear before the deferred load must work on the stored list, and
    // the load must never replace what they changed.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    _initialize();
}

ChatProcess::~ChatProcess()
{
    // Stale for any send still binding; the stream (a child) is deleted with us, which
    // abandons its request.
    ++m_generation;
    if (m_subscription)
        m_subscription->cancel();
}

void ChatProcess::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = Clock::orSystem(std::move(clock));
}

qint64 ChatProcess::nowMs() const
{
    return m_clock->nowMs();
}

ChatProcess::Message ChatProcess::emptyReply(const AIModel &model) const
{
    Message reply = Message::object();
    reply["role"] = "assistant";
    // The content must start as a string: the Answer handler appends to it through
    // get_ref<std::string &>, which throws for any other JSON type.
    reply["content"] = "";
    reply["timestamp"] = nowMs();
    reply["model"] = toStd(model.id());
    return reply;
}

void ChatProcess::appendErrorNotice(const QString &failure)
{
    Message notice = Message::object();
    notice["role"] = "system";
    notice["content"] = toStd(QStringLiteral("Error: ") + failure);
    notice["timestamp"] = nowMs();
    notice["error"] = true;
    // Only memory changes here. The notice sits after m_storedCount, so the next save writes it,
    // whether that save writes the whole list or merges.
    m_messages.append(std::move(notice));
    emit messagesAppended({entryAt(int(m_messages.size()) - 1)});
}

void ChatProcess::report(bool finished, const QString &modelId)
{
    if (m_onUpdate)
        m_onUpdate(m_chatId, finished, modelId);
}

MessageEntry ChatProcess::entryAt(int index) const
{
    const Message &message = m_messages.at(index);
    MessageEntry entry;
    entry.role = textOf(message, "role");
    entry.content = textOf(message, "content");
    entry.modelName = textOf(message, "modelName");
    entry.images = imageNamesOf(message);
    entry.reasoning = textOf(message, "reasoning");
    if (const auto redacted = message.find("reasoning_redacted");
        redacted != message.end() && redacted->is_number_integer())
        entry.redactedThinking = int(std::clamp<qint64>(redacted->get<qint64>(), 0, 1000000));
    const auto unclosed = message.find("reasoning_unclosed");
    // These flags are true only for a stored boolean true; a string "true" or a number 1 reads as
    // false.
    entry.thinkingUnclosed = unclosed != message.end() && unclosed->is_boolean() && unclosed->get<bool>();
    if (const auto usage = message.find("usage"); usage != message.end())
        entry.stats = ReplyStats::fromJson(*usage);
    const auto error = message.find("error");
    entry.error = error != message.end() && error->is_boolean() && error->get<bool>();
    const MessageVersions::Info versions = MessageVersions::infoOf(message);
    entry.versionCount = versions.count;
    entry.versionShown = versions.shown;
    return entry;
}

QList<MessageEntry> ChatProcess::entries() const
{
    QList<MessageEntry> list;
    list.reserve(m_messages.size());
    for (int i = 0; i < m_messages.size(); ++i)
        list.append(entryAt(i));
    return list;
}

QCoro::Task<> ChatProcess::_initialize()
{
    // Guards the steps after the await, since the session may be deleted while the load is
    // suspended.
    QPointer<ChatProcess> self(this);
    try {
        m_platform = CommonUtil::getPlatform();
        m_appVersion = CommonUtil::getAppVersion();
        co_await _loadMessages();
    } catch (const std::exception &e) {
        if (self)
            Logging::line(lcChat, QStringLiteral("ChatProcess: 初始化聊天时出错: ") + ErrorText::of(e));
    }
    // Set even after a failed load, so it means the attempt is over, not that messages were read.
    if (self)
        m_loaded = true;
}

QCoro::Task<> ChatProcess::_loadMessages()
{
    auto logFailure = [](const QString &error) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 加载消息时出错: ") + error);
    };
    try {
        // The preferred model is the default; a row's model_id replaces it below.
        m_modelId = Prefs::currentModelId();
        const std::optional<RowMap> row = m_databaseService->getConversation(m_notebookId, m_chatId);
        // This is the baseline for later saves. A save whose stored text differs from
        // m_storedMessages (nullopt when there was no row) merges instead of overwriting.
        m_storedKnown = true;
        m_storedMessages =
            row ? std::optional<QString>(row->value(QStringLiteral("messages")).toString()) : std::nullopt;
        // A missing row, or one without a messages value, leaves m_messages as it was; the reset
        // below is still emitted.
        if (row && row->value(QStringLiteral("messages")).isValid()) {
            const QVariant modelId = row->value(QStringLiteral("model_id"));
            if (modelId.isValid())
                m_modelId = modelId.toString();

            // An unreadable date must not keep the messages from loading: an empty list
            // would be saved over the stored conversation by the next exchange.
            const QVariant updatedAt = row->value(QStringLiteral("updated_at"));
            if (updatedAt.isValid()) {
                // The column has text affinity: a stored integer comes back as its digits.
                bool isInteger = false;
                // Digits are read as milliseconds since the epoch. Any other text goes to
                // LocalTime::parse, and text that neither accepts is only logged.
                const qint64 ms = updatedAt.toString().toLongLong(&isInteger);
                if (isInteger) {
                    m_updatedAt = QDateTime::fromMSecsSinceEpoch(ms);
                } else if (const auto parsed = LocalTime::parse(updatedAt.toString())) {
                    m_updatedAt = parsed->toDateTime();
                } else {
                    logFailure(QStringLiteral("FormatException: Invalid date format: ") + updatedAt.toString());
                }
            }

            const std::string text = toStd(row->value(QStringLiteral("messages")).toString());
            // Too deep to copy or write back safely: the messages' text is shown, nothing is
            // sent or stored, and deleting the chat stays possible.
            m_readOnly = !JsonDepth::within(text, JsonDepth::kChatLimit);
            // With exceptions off, text that does not parse yields a discarded value, which is not
            // an array. A normal chat then throws to the catch below and keeps its earlier
            // messages; a read-only chat shows only the notice.
            Message stored = Message::parse(text, nullptr, false);
            if (!stored.is_array() && !m_readOnly)
                throw std::runtime_error("the stored messages are not a JSON array");
            // Read-only, only text is shown: printing any other value recurses through it.
            auto field = [this](const Message &element, const char *key) {
                // A non-object entry becomes a message with empty role and content, so each stored
                // element still has its own row at the same position.
                if (!element.is_object())
                    return std::string();
                if (!m_readOnly)
                    return toStd(textOf(element, key));
                const auto it = element.find(key);
                return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            QList<Message> loaded;
            Message none = Message::array();
            // A reference, never a copy of the parsed list.
            Message &list = stored.is_array() ? stored : none;
            // One slot more for the read-only notice.
            loaded.reserve(qsizetype(list.size()) + 1);
            m_unreadableVersions = false;
            for (Message &element : list) {
                // Each record keeps only the keys copied below; any other key of the stored
                // element is not carried into memory.
                Message record = Message::object();
                record["role"] = field(element, "role");
                record["content"] = field(element, "content");
                // Kept as stored, so a save writes it back; readers check each name.
                if (element.is_object() && element.contains("images") && !m_readOnly)
                    record["images"] = element["images"];
                // A reply's thinking and what it cost, when stored.
                for (const char *key :
                     {"reasoning", "reasoning_signatures", "reasoning_redacted", "reasoning_unclosed", "usage"}) {
                    if (element.is_object() && element.contains(key) && !m_readOnly)
                        record[key] = element[key];
                }
                // Versions only when sound: the plain list is shown and the field is left
                // out of memory, so only a change by the user writes the chat again.
                if (element.is_object() && element.contains("versions") && !m_readOnly) {
                    // isSound judges the versions together with the message's role, so the role is
                    // copied in first. The versions are moved out of the parsed element, which is
                    // why list is a reference into stored.
                    Message versioned = Message::object();
                    versioned["role"] = record["role"];
                    versioned["versions"] = std::move(element["versions"]);
                    if (MessageVersions::isSound(versioned))
                        record["versions"] = std::move(versioned["versions"]);
                    else
                        m_unreadableVersions = true;
                }
                loaded.append(std::move(record));
            }
            if (m_readOnly) {
                Message notice = Message::object();
                notice["role"] = "system";
                notice["content"] = toStd(trText(QStringLiteral("aichatpage.errors.chat_too_deep"),
                                                 {{QStringLiteral("levels"), QString::number(JsonDepth::kChatLimit)}}));
                notice["error"] = true;
                loaded.append(std::move(notice));
            }
            m_messages = std::move(loaded);
            // Everything loaded counts as stored, and no reply is streaming into this list.
            m_storedCount = m_messages.size();
            m_replyIndex = -1;
        }
    } catch (const std::exception &e) {
        logFailure(ErrorText::of(e));
    }
    // Emitted after a failed load too, so the views always get a first list and model.
    emit messagesReset(entries());
    report(false, m_modelId);
    co_return;
}

QList<QVariantMap> ChatProcess::_getFilteredMessages() const
{
    return historyBefore(m_messages.size());
}

// Copies messages 0..end-1 into the role, content and images maps the AI service takes. end is
// clipped to the list, so historyBefore(10) on a 4-message chat gives 4 entries.
QList<QVariantMap> ChatProcess::historyBefore(qsizetype end) const
{
    QList<QVariantMap> history;
    history.reserve(end);
    for (qsizetype i = 0; i < end && i < m_messages.size(); ++i) {
        const Message &message = m_messages.at(i);
        // Records without a role or a content key are left out of the history.
        if (!message.contains("role") || !message.contains("content"))
            continue;
        QVariantMap entry{{QStringLiteral("role"), textOf(message, "role")},
                          {QStringLiteral("content"), textOf(message, "content")}};
        const QStringList images = imageNamesOf(message);
        if (!images.isEmpty())
            entry.insert(QStringLiteral("images"), images);
        history.append(std::move(entry));
    }
    return history;
}

QCoro::Task<> ChatProcess::sendMessage(QString text, AIModel model, QStringList images)
{
    loadNow();
    // A second send while one is running is dropped and only logged; its text is not queued.
    if (m_isProcessing) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 正在处理中，无法发送新消息"));
        co_return;
    }
    if (m_readOnly)
        co_return;
    QPointer<ChatProcess> self(this);
    m_isProcessing = true;
    m_modelId = model.id();
    m_previousReply.reset();
    // Any later increment, from cancel, the destructor or another send or regenerate, makes this
    // send stale. The steps after the await check it.
    const quint64 generation = ++m_generation;
    // The local shared_ptr keeps the service alive across the await even if this session is
    // deleted meanwhile.
    const std::shared_ptr<AllAIService> ai = m_aiService;

    QString failure;
    try {
        // Taken before the question is appended, because the question goes to chatStream
        // separately as text.
        const QList<QVariantMap> history = _getFilteredMessages();
        Message user = Message::object();
        user["role"] = "user";
        user["content"] = toStd(text);
        if (!images.isEmpty()) {
            Message names = Message::array();
            for (const QString &name : std::as_const(images))
                names.push_back(toStd(name));
            user["images"] = std::move(names);
        }
        user["timestamp"] = nowMs();
        // Versions prepared by editAndResend go onto this new question and are used once.
        if (m_nextQuestionVersions) {
            user["versions"] = std::move(*m_nextQuestionVersions);
            m_nextQuestionVersions.reset();
        }
        m_messages.append(std::move(user));
        // The reply's index is the list size after the question: with 4 messages before, the
        // question lands at 4 and the reply at 5.
        m_replyIndex = int(m_messages.size());
        m_messages.append(emptyReply(model));
        m_replyText.clear();
        emit messagesAppended({entryAt(m_replyIndex - 1), entryAt(m_replyIndex)});

        const QString systemPrompt = Prefs::systemPrompt.value();
        co_await ai->setAIModel(model, systemPrompt, m_platform, m_appVersion);
        if (!self)
            co_return;
        // Cancelled while binding: the pair is gone, the reply is not asked for at all.
        if (generation == m_generation)
            subscribe(ai->chatStream(text, history, images), generation, model);
    } catch (const std::exception &e) {
        failure = ErrorText::of(e);
    }
    if (!self)
        co_return;

    // Only the current generation cleans up; a stale send leaves the list to whoever raised the
    // generation.
    if (!failure.isNull()) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 发送消息时出错: ") + failure);
        if (generation == m_generation) {
            // The edit is kept: the new question and its empty reply stay, with the error notice
            // after them.
            m_editedPath.reset();
            appendErrorNotice(failure);
            m_replyIndex = -1;
            m_isProcessing = false;
            if (m_subscription) {
                m_subscription->cancel();
                m_subscription->deleteLater();
            }
            m_subscription = nullptr;
            report(true, model.id());
            // Relayed models also report the failure, here with no cause text.
            if (model.usesRelay())
                emit builtInModelFailed(QString());
        }
    }
    report(false, model.id());
}

void ChatProcess::subscribe(ReplyStream *stream, quint64 generation, const AIModel &model)
{
    // Parented to the session so the stream is deleted with it. Each handler holds the generation
    // of the call that made it.
    stream->setParent(this);
    m_subscription = stream;
    const QString modelId = model.id();
    const std::string productName = toStd(model.productName());
    const bool relayed = model.usesRelay();

    m_replyReasoning.clear();
    // Timing starts here, so the meter's times include the wait for the first event.
    m_replyTimer.start();
    m_meter.start(0);
    connect(stream, &ReplyStream::eventReceived, this,
            [this, generation, modelId, productName](const ReplyEvent &event) {
                // Events of a cancelled or replaced request are ignored.
                if (generation != m_generation)
                    return;
                // The meter sees every current event, including kinds that change nothing shown.
                m_meter.onEvent(event, double(m_replyTimer.nsecsElapsed()) / 1e6);
                if (m_replyIndex < 0 || m_replyIndex >= m_messages.size())
                    return;
                Message &reply = m_messages[m_replyIndex];
                using Kind = ReplyEvent::Kind;
                switch (event.kind) {
                case Kind::Answer:
                    // In place: a long reply is not copied once per piece.
                    reply["content"].get_ref<std::string &>() += toStd(event.text);
                    m_replyText += event.text;
                    break;
                case Kind::Thinking:
                    // The reasoning key is created on the first thinking piece, so a reply without
                    // thinking stores none.
                    if (!reply.contains("reasoning"))
                        reply["reasoning"] = "";
                    reply["reasoning"].get_ref<std::string &>() += toStd(event.text);
                    m_replyReasoning += event.text;
                    break;
                case Kind::ThinkingSignature:
                    // Signatures are kept for storage only. push_back turns the missing key into
                    // an array, and nothing shown changes, so no update is sent.
                    reply["reasoning_signatures"].push_back(toStd(event.text));
                    return;
                case Kind::RedactedThinking:
                    // Counts redacted blocks: the first sets 1, and each later one adds 1.
                    reply["reasoning_redacted"] = reply.value("reasoning_redacted", 0) + 1;
                    break;
                case Kind::ThinkingUnclosed:
                    reply["reasoning_unclosed"] = true;
                    break;
                // Other kinds only feed the meter.
                default:
                    return;
                }
                reply["modelName"] = productName;
                MessageEntry entry;
                entry.role = QStringLiteral("assistant");
                // Built from the running QString copies, so a piece costs no conversion of the
                // whole reply.
                entry.content = m_replyText;
                entry.reasoning = m_replyReasoning;
                entry.redactedThinking = int(reply.value("reasoning_redacted", 0));
                entry.thinkingUnclosed = reply.contains("reasoning_unclosed");
                entry.stats = m_meter.stats();
                entry.modelName = fromStd(productName);
                const MessageVersions::Info versions = MessageVersions::infoOf(reply);
                entry.versionCount = versions.count;
                entry.versionShown = versions.shown;
                emit messageChanged(m_replyIndex, entry);
                report(false, modelId);
            });
    connect(stream, &ReplyStream::errorOccurred, this,
            [this, generation, modelId, relayed](const QString &error, const QString &cause) {
                if (generation != m_generation)
                    return;
                // Only answer text counts: a reply that sent thinking but no answer still counts
                // as nothing having arrived.
                const bool nothingArrived = m_replyText.isEmpty();
                Logging::line(lcChat, QStringLiteral("ChatProcess: 发送消息时出错: ") + error);
                if (m_replyIndex >= 0 && m_replyIndex < m_messages.size()) {
                    Message &reply = m_messages[m_replyIndex];
                    // The fixed text first, then why in plain words when the provider knows.
                    reply["content"] =
                        toStd(cause.isEmpty() ? kStreamErrorText : kStreamErrorText + QLatin1Char('\n') + cause);
                    reply["error"] = true;
                }
                m_isProcessing = false;
                m_subscription = nullptr;
                // A failed regenerate shows its failure like any reply; a new try is one click.
                m_previousReply.reset();
                m_editedPath.reset();
                if (m_replyIndex >= 0 && m_replyIndex < m_messages.size())
                    emit messageChanged(m_replyIndex, entryAt(m_replyIndex));
                report(true, modelId);
                // The reply with its error text is saved like a finished one.
                _saveConversation();
                // Only relayed models report this, and only when the failure came before any
                // answer text; the provider's cause goes with it.
                if (relayed && nothingArrived)
                    emit builtInModelFailed(cause);
            });
    connect(stream, &ReplyStream::finished, this, [this, generation, modelId, stream] {
        // Deleted before the stale check, so a finished stale stream is freed too.
        stream->deleteLater();
        if (generation != m_generation)
            return;
        m_isProcessing = false;
        m_subscription = nullptr;
        m_previousReply.reset();
        m_meter.end(double(m_replyTimer.nsecsElapsed()) / 1e6);
        // A failed reply keeps its error text only: its counts and times say nothing.
        if (m_replyIndex >= 0 && m_replyIndex < m_messages.size() && !m_meter.stats().isEmpty() &&
            !m_messages[m_replyIndex].contains("error"))
            m_messages[m_replyIndex]["usage"] = m_meter.stats().toJson();
        m_editedPath.reset();
        // The last piece may still wait for a frame in the views: the finished reply.
        if (m_replyIndex >= 0 && m_replyIndex < m_messages.size())
            emit messageChanged(m_replyIndex, entryAt(m_replyIndex));
        m_replyIndex = -1;
        Logging::line(lcChat, QStringLiteral("ChatProcess: 流式响应完成"));
        // The chat's update time is the local time of the finish.
        m_updatedAt = m_clock->localNow();
        report(true, modelId);
        _saveConversation();
    });
}

// Gives the text of the question that a plain send or an edit is still answering, which a stop
// takes out of the chat. With [user "Hi", assistant ""] streaming it returns "Hi"; otherwise it
// returns an empty string.
QString ChatProcess::pendingQuestion() const
{
    // A stopped regenerate keeps its question in the chat.
    if (!m_isProcessing || m_messages.isEmpty() || m_previousReply)
        return QString();
    // cancel() removes the last message and, for a reply, the question before it.
    qsizetype index = m_messages.size() - 1;
    if (textOf(m_messages.at(index), "role") == QLatin1String("assistant"))
        --index;
    if (index < 0 || textOf(m_messages.at(index), "role") != QLatin1String("user"))
        return QString();
    return textOf(m_messages.at(index), "content");
}

void ChatProcess::cancel()
{
    // Nothing is streaming or being prepared: the last exchange is a finished one and
    // must not be deleted by a stray stop.
    if (!m_isProcessing)
        return;
    if (m_subscription) {
        m_subscription->cancel();
        m_subscription->deleteLater();
        m_subscription = nullptr;
    }
    // Raised after the stream is dropped, so any queued handler and any send or regenerate
    // suspended at its await see themselves as stale.
    ++m_generation;
    // Chooses the undo: a regenerate gets its old reply back, an edit gets its old path back, and
    // a plain send loses its question and reply through deleteMessage's pair rule.
    if (m_previousReply)
        restorePreviousReply();
    else if (m_editedPath)
        restoreEditedPath();
    else
        deleteMessage(int(m_messages.size()) - 1);
    m_replyIndex = -1;
    m_isProcessing = false;
    m_updatedAt = m_clock->localNow();
    Logging::line(lcChat, QStringLiteral("ChatProcess: 取消处理"));
    report(true, m_modelId);
}

bool ChatProcess::canRegenerate() const
{
    // Only a last pair of question and reply qualifies. [user, assistant] does; [user, assistant,
    // notice] does not, because the notice's role is system.
    const qsizetype n = m_messages.size();
    return !m_isProcessing && !m_readOnly && n >= 2 &&
           textOf(m_messages.at(n - 1), "role") == QLatin1String("assistant") &&
           textOf(m_messages.at(n - 2), "role") == QLatin1String("user");
}

int ChatProcess::messagesAfter(int index) const
{
    // An out-of-range index counts 0; in a 5-message list, index 1 has 3 messages after it.
    if (index < 0 || index >= m_messages.size())
        return 0;
    return int(m_messages.size()) - index - 1;
}

QCoro::Task<> ChatProcess::regenerate(AIModel model)
{
    loadNow();
    if (!canRegenerate())
        co_return;
    QPointer<ChatProcess> self(this);
    m_isProcessing = true;
    m_modelId = model.id();
    const quint64 generation = ++m_generation;
    const std::shared_ptr<AllAIService> ai = m_aiService;
    // canRegenerate guarantees the reply is last, with its question just before it.
    const int replyIndex = int(m_messages.size()) - 1;
    const QString question = textOf(m_messages.at(replyIndex - 1), "content");
    const QStringList questionImages = imageNamesOf(m_messages.at(replyIndex - 1));

    QString failure;
    try {
        // History stops before the question; the question and its images go to chatStream on their
        // own.
        const QList<QVariantMap> history = historyBefore(replyIndex - 1);
        m_previousReply = m_messages.at(replyIndex);
        // Lets restorePreviousReply count the old reply as stored again. With 6 stored messages,
        // removing the reply at 5 leaves m_storedCount at 5, and putting it back at 5 raises it to
        // 6.
        m_previousReplyStored = replyIndex < m_storedCount;
        removeMessageAt(replyIndex);
        Message reply = emptyReply(model);
        if (Prefs::regenerateKeepsVersions.value()) {
            // The earlier reply stays as a version; the new one is shown after it.
            QList<Message> path{*m_previousReply};
            MessageVersions::add(path, 0, {std::move(reply)});
            reply = std::move(path.first());
        } else if (m_previousReply->contains("versions")) {
            reply["versions"] = (*m_previousReply)["versions"];
        }
        m_messages.insert(replyIndex, std::move(reply));
        m_replyIndex = replyIndex;
        m_replyText.clear();
        // Same index and same count, so this is a change, not a reset.
        emit messageChanged(m_replyIndex, entryAt(m_replyIndex));
        report(false, model.id());

        const QString systemPrompt = Prefs::systemPrompt.value();
        co_await ai->setAIModel(model, systemPrompt, m_platform, m_appVersion);
        if (!self)
            co_return;
        if (generation == m_generation)
            subscribe(ai->chatStream(question, history, questionImages), generation, model);
    } catch (const std::exception &e) {
        failure = ErrorText::of(e);
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 重新生成时出错: ") + failure);
        if (generation == m_generation) {
            if (m_subscription) {
                m_subscription->cancel();
                m_subscription->deleteLater();
            }
            m_subscription = nullptr;
            // Raised again so that nothing still bound to this generation acts after the old reply
            // is put back.
            ++m_generation;
            // The previous reply stays; the failure is told by a notice after it.
            restorePreviousReply();
            appendErrorNotice(failure);
            m_replyIndex = -1;
            m_isProcessing = false;
            report(true, model.id());
        }
    }
}

void ChatProcess::restorePreviousReply()
{
    if (!m_previousReply)
        return;
    // The streaming slot is where the old reply goes back; with no valid slot, the saved copy is
    // only dropped.
    const int at = m_replyIndex;
    if (at >= 0 && at < m_messages.size()) {
        removeMessageAt(at);
        m_messages.insert(at, *m_previousReply);
        // Counted as stored again only when it was stored and now sits right at the stored
        // boundary.
        if (m_previousReplyStored && at == m_storedCount)
            ++m_storedCount;
        emit messageChanged(at, entryAt(at));
    }
    m_previousReply.reset();
    m_replyIndex = -1;
}

QCoro::Task<> ChatProcess::editAndResend(int index, QString text, AIModel model)
{
    loadNow();
    // Only a user message with non-blank text can be edited, and not while a reply streams or in a
    // read-only chat.
    if (m_isProcessing || m_readOnly || index < 0 || index >= m_messages.size() ||
        textOf(m_messages.at(index), "role") != QLatin1String("user") || text.trimmed().isEmpty())
        co_return;
    // The question's pictures go with its new text.
    QStringList images = imageNamesOf(m_messages.at(index));
    // The path from the question on stays as its earlier version: the new question carries
    // it, and a stop before the reply ends puts it back. Nothing is stored until then.
    QList<Message> path;
    // Editing message 2 of 6 copies messages 2..5 into path. The list is then cut to 2, and
    // sendMessage appends the new question at 2 and its reply at 3.
    for (qsizetype i = index; i < m_messages.size(); ++i)
        path.append(m_messages.at(i));
    QList<Message> versioned = path;
    // Only the versions field of this result is kept. The real question is built by sendMessage,
    // which attaches that field to it.
    MessageVersions::add(versioned, 0, {Message{{"role", "user"}}});
    m_nextQuestionVersions = std::move(versioned.first()["versions"]);
    m_editedPath = std::move(path);
    m_editedAt = index;
    while (m_messages.size() > index)
        removeMessageAt(int(m_messages.size()) - 1);
    // A reset, since several rows may have gone at once.
    emit messagesReset(entries());
    m_updatedAt = m_clock->localNow();
    co_await sendMessage(std::move(text), std::move(model), std::move(images));
}

void ChatProcess::restoreEditedPath()
{
    // The path is moved out before the optional is reset. The prepared question versions are
    // dropped too, since no question will use them.
    const QList<Message> path = std::move(*m_editedPath);
    m_editedPath.reset();
    m_nextQuestionVersions.reset();
    while (m_messages.size() > m_editedAt)
        removeMessageAt(int(m_messages.size()) - 1);
    m_messages.append(path);
    m_replyIndex = -1;
    emit messagesReset(entries());
    report(false, m_modelId);
    // The stored list still holds that path unless another writer changed it: a save
    // writes the list as shown (or appends nothing to the other writer's list).
    _saveConversation();
}

// Finds which message a version action at index means: the message itself when it has more than
// one version, or, for a question, its reply when that reply has. For a question at 4 whose reply
// at 5 has two versions it returns 5; when neither has, it returns -1.
int ChatProcess::versionedAt(int index) const
{
    if (index < 0 || index >= m_messages.size())
        return -1;
    if (MessageVersions::infoOf(m_messages.at(index)).count > 1)
        return index;
    if (textOf(m_messages.at(index), "role") == QLatin1String("user") && index + 1 < m_messages.size() &&
        textOf(m_messages.at(index + 1), "role") == QLatin1String("assistant") &&
        MessageVersions::infoOf(m_messages.at(index + 1)).count > 1)
        return index + 1;
    return -1;
}

QCoro::Task<> ChatProcess::showVersion(int index, int version)
{
    loadNow();
    if (m_isProcessing || index < 0 || index >= m_messages.size())
        co_return;
    const MessageVersions::Info info = MessageVersions::infoOf(m_messages.at(index));
    // Versions count from 1: version 0, one above the count, or the one already shown change
    // nothing.
    if (version == info.shown || version < 1 || version > info.count)
        co_return;
    co_await saveRewritten(
        [index, version](QList<Message> &list) { return MessageVersions::show(list, index, version); });
}

QCoro::Task<> ChatProcess::deleteVersion(int index)
{
    loadNow();
    const int at = versionedAt(index);
    if (m_isProcessing || at < 0)
        co_return;
    co_await saveRewritten([at](QList<Message> &list) { return MessageVersions::removeShown(list, at); });
}

bool ChatProcess::takeUnreadableVersionsNotice()
{
    // Reports the flag once and clears it, so the notice is given once per load that dropped
    // versions.
    return std::exchange(m_unreadableVersions, false);
}

QCoro::Task<> ChatProcess::saveRewritten(std::function<bool(QList<Message> &)> change)
{
    // The change runs on memory first; a false result means nothing changed, and nothing is
    // written.
    if (m_readOnly || !change(m_messages))
        co_return;
    // Every message from the change on is new to the stored list.
    m_storedCount = 0;
    m_updatedAt = m_clock->localNow();
    emit messagesReset(entries());
    report(false, m_modelId);
    try {
        bool foreign = false;
        // The callback gets the text stored now. If it still equals the last text read or written,
        // memory is written as it is. Otherwise the same change is applied to the stored list,
        // which keeps the other writer's messages.
        const QString written = m_databaseService->saveConversation(
            m_notebookId, m_chatId, m_modelId, [this, &change, &foreign](const std::optional<QString> &stored) {
                foreign = !m_storedKnown || stored != m_storedMessages;
                if (!foreign)
                    return encodeMessages(m_messages);
                std::optional<QList<Message>> list =
                    stored ? MessageVersions::parse(*stored) : std::optional<QList<Message>>(QList<Message>());
                if (!list)
                    throw std::runtime_error("the stored messages are not a JSON array");
                change(*list);
                return encodeMessages(*list);
            });
        if (foreign) {
            // The written text came from encodeMessages, so it parses as an array, and memory
            // takes it over.
            m_messages = *MessageVersions::parse(written);
            emit messagesReset(entries());
            report(false, m_modelId);
        }
        m_storedKnown = true;
        // The written text is the new baseline, and all of memory now counts as stored.
        m_storedMessages = written;
        m_storedCount = m_messages.size();
        Logging::line(lcChat, QStringLiteral("ChatProcess: 保存消息成功，聊天ID: ") + m_chatId);
    } catch (const std::exception &e) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 保存消息时出错: ") + ErrorText::of(e));
    }
}

void ChatProcess::removeMessageAt(int index)
{
    // Keeps m_storedCount and m_replyIndex on the same messages: removing index 2 moves a reply at
    // 5 to 4, and removing the reply itself sets -1.
    m_messages.removeAt(index);
    if (index < m_storedCount)
        --m_storedCount;
    if (m_replyIndex == index)
        m_replyIndex = -1;
    else if (m_replyIndex > index)
        --m_replyIndex;
}

QCoro::Task<> ChatProcess::deleteMessage(int index)
{
    loadNow();
    if (m_readOnly || index < 0 || index >= m_messages.size())
        co_return;
    // Where versions part, a delete takes the shown version only, never the others.
    if (versionedAt(index) >= 0) {
        co_await deleteVersion(index);
        co_return;
    }
    const QString role = textOf(m_messages.at(index), "role");
    // A question takes its reply with it, and a reply takes its question. In [u0, a1, u2, a3],
    // deleting 2 or 3 leaves [u0, a1]. Any other message, such as an error notice, goes alone.
    if (role == QLatin1String("user") && index + 1 < m_messages.size() &&
        textOf(m_messages.at(index + 1), "role") == QLatin1String("assistant")) {
        removeMessageAt(index + 1);
    } else if (role == QLatin1String("assistant") && index > 0 &&
               textOf(m_messages.at(index - 1), "role") == QLatin1String("user")) {
        removeMessageAt(index);
        --index;
    }
    removeMessageAt(index);
    emit messagesReset(entries());
    report(false, m_modelId);
    m_updatedAt = m_clock->localNow();
    co_await _saveConversation();
}

QCoro::Task<> ChatProcess::clearMessages()
{
    loadNow();
    if (m_readOnly)
        co_return;
    QPointer<ChatProcess> self(this);
    m_messages.clear();
    // Nothing in memory counts as stored any more.
    m_storedCount = 0;
    m_replyIndex = -1;
    emit messagesReset({});
    report(false, m_modelId);
    co_await _saveConversation();
    // The update time is set only if the session outlived the save.
    if (self)
        m_updatedAt = m_clock->localNow();
}

QString ChatProcess::encodeMessages(const QList<Message> &messages)
{
    // Compact one-line JSON; invalid UTF-8 in a string becomes replacement characters instead of
    // an exception.
    Message array = Message::array();
    for (const Message &message : messages)
        array.push_back(message);
    return fromStd(array.dump(-1, ' ', false, Message::error_handler_t::replace));
}

QString ChatProcess::composeSave(const std::optional<QString> &stored, bool &merged) const
{
    // A save merges when there is no baseline, or when the stored text changed since it was last
    // read or written.
    merged = !m_storedKnown || stored != m_storedMessages;
    if (!merged)
        return encodeMessages(m_messages);
    // Deep text is refused before parsing, with the depth message as the error.
    if (stored && !JsonDepth::within(*stored, JsonDepth::kChatLimit))
        throw std::runtime_error(JsonDepth::tooDeep(JsonDepth::kChatLimit).toStdString());
    // Parsing here throws on text that is not JSON; when nothing is stored, the merge starts from
    // an empty array.
    Message list = stored ? Message::parse(toStd(*stored)) : Message::array();
    if (!list.is_array())
        throw std::runtime_error("the stored messages are not a JSON array");
    // Only the messages added since the last sync are appended. With m_storedCount 4 and 6 in
    // memory, messages 4 and 5 go after whatever the stored list now holds.
    for (qsizetype i = m_storedCount; i < m_messages.size(); ++i)
        list.push_back(m_messages.at(i));
    return fromStd(list.dump(-1, ' ', false, Message::error_handler_t::replace));
}

void ChatProcess::adoptMerged(const QString &written)
{
    const Message list = Message::parse(toStd(written));
    QList<Message> adopted;
    adopted.reserve(qsizetype(list.size()));
    for (const Message &element : list)
        adopted.append(element.is_object() ? element : Message{{"role", ""}, {"content", ""}});
    const qsizetype added = m_messages.size() - m_storedCount;
    // The added messages now end the adopted list, so a streaming reply among them keeps its
    // offset. With a stored count of 4, a reply at 5 and a stored list grown to 5, there are 7
    // adopted messages and the reply index is 7 - 2 + 1 = 6. A reply in the stored part becomes
    // -1.
    if (m_replyIndex >= m_storedCount)
        m_replyIndex = int(adopted.size() - added + (m_replyIndex - m_storedCount));
    else
        m_replyIndex = -1;
    m_messages = std::move(adopted);
}

QCoro::Task<> ChatProcess::_saveConversation()
{
    // A read-only chat is never written.
    if (m_readOnly)
        co_return;
    try {
        bool merged = false;
        const QString written = m_databaseService->saveConversation(
            m_notebookId, m_chatId, m_modelId,
            [this, &merged](const std::optional<QString> &stored) { return composeSave(stored, merged); });
        if (merged)
            adoptMerged(written);
        // From here on, the written text is what the next save compares against.
        m_storedKnown = true;
        m_storedMessages = written;
        m_storedCount = m_messages.size();
        Logging::line(lcChat, QStringLiteral("ChatProcess: 保存消息成功，聊天ID: ") + m_chatId);
        // Only a merge changed memory, so only a merge resets the views.
        if (merged) {
            emit messagesReset(entries());
            report(false, m_modelId);
        }
    } catch (const std::exception &e) {
        Logging::line(lcChat, QStringLiteral("ChatProcess: 保存消息时出错: ") + ErrorText::of(e));
    }
    co_return;
}
