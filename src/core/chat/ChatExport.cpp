/*
 * Exports stored chats as Markdown, JSON or HTML files, and imports a JSON array of messages as a
 * new chat. load and loadFolder read notes and conversation rows from DatabaseService into Chat
 * and Entry values, picking a file name for each folder and chat on the way. render picks the
 * format: markdown and html parse the stored messages and walk them, other versions included,
 * while JSON passes the stored text through. HTML pages go through HtmlWriter, which writes
 * MarkdownParser's tree and uses one RenderWorker, made on first need, for math and code.
 * exportChat and exportFolder return translated problem text, empty on success; addImported
 * expects a readImport result with no problem.
 */
#include "core/chat/ChatExport.h"

#include "core/chat/HtmlSafety.h"
#include "core/chat/MessageVersions.h"
#include "core/i18n/TranslationController.h"
#include "core/markdown/MarkdownParser.h"
#include "core/platform/JsonDepth.h"
#include "core/platform/LocalTime.h"
#include "core/platform/NoFollowWriter.h"
#include "core/platform/RegularFile.h"
#include "core/render/RenderEngine.h"
#include "core/render/RenderWorker.h"
#include "core/store/DatabaseService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// A stored value as text: strings as themselves, anything else (but null) in JSON form.
QString exportText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Numbers, booleans, arrays and objects are dumped compactly, and invalid UTF-8 inside them is
    // replaced instead of throwing, so one odd value does not abort an export.
    return QString::fromStdString(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Who said a message, as the transcript names them.
QString exportSpeaker(const Json &message, const QString &rowModel)
{
    // An assistant message prefers its own modelName, then model, then the chat row's model id, so
    // a chat that switched models names each reply's own model. Any other non-empty role is shown
    // as written, e.g. "tool" stays "tool".
    const QString role = exportText(message, "role");
    if (role == QLatin1String("user"))
        return QStringLiteral("You");
    if (role == QLatin1String("assistant")) {
        for (const char *key : {"modelName", "model"}) {
            const QString name = exportText(message, key);
            if (!name.isEmpty())
                return name;
        }
        return rowModel.isEmpty() ? QStringLiteral("Assistant") : rowModel;
    }
    if (role == QLatin1String("system"))
        return QStringLiteral("System");
    return role.isEmpty() ? QStringLiteral("Unknown") : role;
}

// Stands in for a message that is not an object: every lookup on it misses, so such a message
// reads as an "Unknown" speaker with empty content.
const Json kNoMessage = Json::object();

// Each version of `message` but the shown one, with its label ("Version 1 of 3"), when its
// field is sound (which bounds how deep versions nest).
void forEachOtherVersion(const Json &message, const std::function<void(const QString &, const Json &)> &visit)
{
    if (!MessageVersions::isSound(message))
        return;
    const MessageVersions::Info info = MessageVersions::infoOf(message);
    if (info.count < 2)
        return;
    // number skips the shown version's position. With count 3 and shown 2, the first entry of
    // "others" is labelled 1; for the second, ++number reaches 2, equals shown, and becomes 3,
    // giving "Version 3 of 3".
    int number = 0;
    for (const Json &path : message["versions"]["others"]) {
        if (++number == info.shown)
            ++number;
        visit(QStringLiteral("Version %1 of %2").arg(number).arg(info.count), path);
    }
}

// Deep nesting is refused before parsing, so it cannot exhaust the parser. Parsing with exceptions
// off gives a discarded value for bad text, which is not an array and so throws here as well;
// exportChat turns the message into its unreadable_chat text.
Json parsedList(const QString &messages)
{
    const std::string text = messages.toStdString();
    if (!JsonDepth::within(text, JsonDepth::kChatLimit))
        throw std::runtime_error(JsonDepth::tooDeep(JsonDepth::kChatLimit).toStdString());
    Json list = Json::parse(text, nullptr, false);
    if (!list.is_array())
        throw std::runtime_error("the stored messages are not a JSON array");
    return list;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Inlined into every HTML page so an export is one file with no outside styles. The hljs classes
// match the ones writeToken emits, and the media query switches to a dark palette.
const char kPageStyle[] = R"css(
:root { color-scheme: light dark; }
body { font: 16px/1.6 system-ui, -apple-system, "Segoe UI", sans-serif; max-width: 900px; margin: 2em auto;
  padding: 0 1em; color: #1f2328; background: #ffffff; }
h1.chat-title { font-size: 1.6em; border-bottom: 1px solid #d0d7de; padding-bottom: .3em; }
section.message { margin: 1.5em 0; }
details.version { margin: 0 0 1em 1.5em; padding-left: 1em; border-left: 3px solid #d0d7de; }
h2.speaker { font-size: 1em; margin: 0 0 .4em; }
section.user h2.speaker { color: #0969da; }
section.assistant h2.speaker { color: #8250df; }
.error { color: #cf222e; white-space: pre-wrap; }
pre { background: #f6f8fa; padding: .8em 1em; border-radius: 6px; overflow-x: auto; }
code { font: .9em/1.45 ui-monospace, "SFMono-Regular", Menlo, Consolas, monospace; }
:not(pre) > code { background: #eff1f3; padding: .1em .3em; border-radius: 4px; }
table { border-collapse: collapse; margin: .8em 0; }
th, td { border: 1px solid #d0d7de; padding: .3em .7em; }
th { background: #f6f8fa; }
details.thinking { color: #59636e; margin: .5em 0; }
pre.thinking { white-space: pre-wrap; font: inherit; }
blockquote { margin: 0; padding: 0 1em; color: #59636e; border-left: .25em solid #d0d7de; }
.math.display { display: block; text-align: center; margin: .8em 0; overflow-x: auto; }
.math-source { color: #cf222e; }
.hljs-keyword, .hljs-selector-tag, .hljs-built_in, .hljs-type { color: #cf222e; }
.hljs-string, .hljs-regexp, .hljs-attr, .hljs-symbol { color: #0a3069; }
.hljs-comment, .hljs-quote { color: #6e7781; font-style: italic; }
.hljs-number, .hljs-literal, .hljs-variable, .hljs-template-variable { color: #0550ae; }
.hljs-title, .hljs-section, .hljs-function { color: #8250df; }
.hljs-meta, .hljs-params { color: #953800; }
@media (prefers-color-scheme: dark) {
  body { color: #e6edf3; background: #0d1117; }
  pre, th { background: #161b22; }
  :not(pre) > code { background: #1f242c; }
  th, td, h1.chat-title { border-color: #30363d; }
  .hljs-keyword, .hljs-selector-tag, .hljs-built_in, .hljs-type { color: #ff7b72; }
  .hljs-string, .hljs-regexp, .hljs-attr, .hljs-symbol { color: #a5d6ff; }
  .hljs-number, .hljs-literal, .hljs-variable, .hljs-template-variable { color: #79c0ff; }
  .hljs-title, .hljs-section, .hljs-function { color: #d2a8ff; }
}
)css";

// Writes the element tree as HTML. Only the tags the parser makes are written as tags;
// every text and attribute is escaped, and nothing that loads from elsewhere is written.
class HtmlWriter
{
public:
    // Holds the renderer by reference; html() takes it from ChatExport::renderer(), which keeps it
    // alive beyond the writer.
    explicit HtmlWriter(render::RenderWorker &renderer)
        : m_renderer(renderer)
    {
    }

    void write(const std::vector<MarkdownNode> &nodes)
    {
        for (const MarkdownNode &node : nodes)
            write(node);
    }

    // Returned by reference so html() can add the page head and message framing to the same buffer
    // the nodes are written into.
    QString &out() { return m_out; }

private:
    void write(const MarkdownNode &node)
    {
        if (node.isText()) {
            m_out += escaped(node.textValue());
            return;
        }
        const QString &tag = node.tag();
        // Tags with their own handling come first. Anything else is either a plain tag from the
        // fixed list or dropped with its children still written, so an unknown tag such as script
        // or div keeps its text but never appears as markup.
        if (tag == QLatin1String("latex")) {
            writeMath(node);
        } else if (tag == QLatin1String("pre")) {
            writeCode(node);
        } else if (tag == QLatin1String("img")) {
            // A picture would be fetched from its address: its description and a link instead.
            const QString src = node.attribute(QStringLiteral("src"));
            const QString alt = node.attribute(QStringLiteral("alt"));
            // An allowed address becomes a link labelled with the alt text, or with the address
            // when alt is empty; any other address leaves only that label as text.
            if (HtmlSafety::isAllowedLink(src))
                m_out += QStringLiteral("<a class=\"image-link\" href=\"") + escaped(src) + QStringLiteral("\">") +
                         escaped(alt.isEmpty() ? src : alt) + QStringLiteral("</a>");
            else
                m_out += escaped(alt.isEmpty() ? src : alt);
        } else if (tag == QLatin1String("a")) {
            // Any other address (javascript:, data:, a file next to the page) is plain text.
            const QString href = node.attribute(QStringLiteral("href"));
            // The children are written either way, so a link with a refused address keeps its
            // words without the anchor.
            const bool link = HtmlSafety::isAllowedLink(href);
            if (link)
                m_out += QStringLiteral("<a href=\"") + escaped(href) + QStringLiteral("\" rel=\"noreferrer\">");
            writeChildren(node);
            if (link)
                m_out += QStringLiteral("</a>");
        } else if (tag == QLatin1String("input")) {
            // Task-list boxes are written disabled: the page shows whether a box is checked, but
            // the reader cannot toggle it.
            const bool checked = node.attribute(QStringLiteral("checked")) == QLatin1String("true");
            m_out += checked ? QStringLiteral("<input type=\"checkbox\" disabled checked> ")
                             : QStringLiteral("<input type=\"checkbox\" disabled> ");
        } else if (tag == QLatin1String("br") || tag == QLatin1String("hr")) {
            // These take no children and no closing tag; the tag text is one of the two names just
            // compared.
            m_out += QLatin1Char('<') + tag + QStringLiteral(">\n");
        } else if (isPlainTag(tag)) {
            // The tag name written here is always one from isPlainTag's set, so no name the parser
            // made up reaches the page.
            m_out += QLatin1Char('<') + tag + plainAttributes(node) + QLatin1Char('>');
            writeChildren(node);
            m_out += QStringLiteral("</") + tag + QStringLiteral(">");
            // The newline after block tags only keeps the page source readable; browsers render
            // the same without it.
            if (isBlock(tag))
                m_out += QLatin1Char('\n');
        } else {
            writeChildren(node);
        }
    }

    void writeChildren(const MarkdownNode &node)
    {
        for (const MarkdownNode &child : node.children())
            write(child);
    }

    // Block tags are the plain tags that get a trailing newline; cells and inline tags such as
    // strong or code stay on the line.
    static bool isBlock(const QString &tag)
    {
        static const QSet<QString> blocks{"p",  "h1", "h2",         "h3",    "h4",    "h5",    "h6", "ul",
                                          "ol", "li", "blockquote", "table", "thead", "tbody", "tr"};
        return blocks.contains(tag);
    }

    static bool isPlainTag(const QString &tag)
    {
        static const QSet<QString> tags{"p",  "h1",  "h2",         "h3",    "h4",    "h5",    "h6",     "ul",
                                        "ol", "li",  "blockquote", "table", "thead", "tbody", "tr",     "th",
                                        "td", "del", "strong",     "em",    "code",  "sup",   "section"};
        return tags.contains(tag);
    }

    // The attributes a plain tag keeps: a list's start and a cell's alignment.
    static QString plainAttributes(const MarkdownNode &node)
    {
        // start is escaped because it is copied as given. align is kept only when it is one of
        // three words, so nothing else can enter the style attribute, e.g. align="center" becomes
        // style="text-align: center".
        QString text;
        if (node.tag() == QLatin1String("ol") && node.hasAttribute(QStringLiteral("start")))
            text += QStringLiteral(" start=\"") + escaped(node.attribute(QStringLiteral("start"))) + QLatin1Char('"');
        const QString align = node.attribute(QStringLiteral("align"));
        if (align == QLatin1String("left") || align == QLatin1String("center") || align == QLatin1String("right"))
            text += QStringLiteral(" style=\"text-align: ") + align + QLatin1Char('"');
        return text;
    }

    void writeMath(const MarkdownNode &node)
    {
        const QString tex = node.attribute(QStringLiteral("content"));
        // Display math only when isInline is exactly "false"; a missing attribute counts as
        // inline.
        const bool display = node.attribute(QStringLiteral("isInline")) == QLatin1String("false");
        const render::MathResult result = m_renderer.renderMath(tex, display);
        const QString kind = display ? QStringLiteral("math display") : QStringLiteral("math");
        // Inline SVG needs no namespace declarations in HTML; without them, and without the
        // links and styles TeX can ask for, the page names no address at all.
        const QString svg = result.isRendered() ? HtmlSafety::cleanSvg(QString::fromUtf8(result.svg)) : QString();
        // When rendering failed, or cleaning left no SVG, the TeX source is shown as code instead.
        if (svg.isEmpty()) {
            m_out += QStringLiteral("<code class=\"math-source\">") + escaped(node.textContent()) +
                     QStringLiteral("</code>");
            return;
        }
        // aria-label carries the escaped TeX, so a screen reader gets the source in place of the
        // picture.
        m_out += QStringLiteral("<span class=\"") + kind + QStringLiteral("\" role=\"img\" aria-label=\"") +
                 escaped(tex) + QStringLiteral("\">") + svg + QStringLiteral("</span>");
    }

    void writeCode(const MarkdownNode &pre)
    {
        // The last code child wins. When there is none, the pre element's own text is highlighted
        // and no language is given.
        const MarkdownNode *code = nullptr;
        for (const MarkdownNode &child : pre.children())
            if (child.isElement() && child.tag() == QLatin1String("code"))
                code = &child;
        const QString text = code ? code->textContent() : pre.textContent();
        QString language = code ? code->attribute(QStringLiteral("class")) : QString();
        // The prefix is nine characters long, so "language-python" becomes "python".
        if (language.startsWith(QLatin1String("language-")))
            language = language.mid(9);
        const render::HighlightResult result = m_renderer.highlight(text, language);
        m_out += QStringLiteral("<pre><code");
        if (!language.isEmpty())
            m_out += QStringLiteral(" class=\"language-") + escaped(language) + QLatin1Char('"');
        m_out += QLatin1Char('>');
        for (const render::HiNode &node : result.nodes)
            writeToken(node);
        m_out += QStringLiteral("</code></pre>\n");
    }

    void writeToken(const render::HiNode &node)
    {
        if (node.isText()) {
            m_out += escaped(node.text);
            return;
        }
        // A scope such as "title.function" becomes the classes "hljs-title hljs-function". An
        // empty or "language:" scope opens no span, but its text and children are still written.
        const bool scoped = !node.scope.isEmpty() && !node.scope.startsWith(QLatin1String("language:"));
        if (scoped) {
            QStringList classes;
            for (const QString &part : node.scope.split(QLatin1Char('.'), Qt::SkipEmptyParts))
                classes << QStringLiteral("hljs-") + part;
            m_out += QStringLiteral("<span class=\"") + escaped(classes.join(QLatin1Char(' '))) + QStringLiteral("\">");
        }
        // A token's own text goes before its children, keeping the source order of the code.
        m_out += escaped(node.text);
        for (const render::HiNode &child : node.children)
            writeToken(child);
        if (scoped)
            m_out += QStringLiteral("</span>");
    }

    render::RenderWorker &m_renderer;
    QString m_out;
};

// Only the part before the first dot is checked, trimmed and in upper case, so "Nul.txt" and "
// com1.md" both match.
bool isReservedDeviceName(const QString &name)
{
    // Windows refuses these as a whole name and before any extension ("nul.txt").
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QSet<QString> fixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (fixed.contains(stem))
        return true;
    // The digits include the superscripts one to three, which Windows also treats as port numbers.
    static const QRegularExpression ports(QStringLiteral("^(COM|LPT)[0-9\u00B9\u00B2\u00B3]$"));
    return ports.match(stem).hasMatch();
}

} // namespace

ChatExport::ChatExport() = default;
ChatExport::~ChatExport() = default;

// Only the exact lowercase names match; "MD" or "htm" give nullopt.
std::optional<ChatExport::Format> ChatExport::formatFromName(const QString &name)
{
    if (name == QLatin1String("md"))
        return Format::Markdown;
    if (name == QLatin1String("json"))
        return Format::Json;
    if (name == QLatin1String("html"))
        return Format::Html;
    return std::nullopt;
}

QString ChatExport::extension(Format format)
{
    switch (format) {
    case Format::Markdown:
        return QStringLiteral("md");
    case Format::Json:
        return QStringLiteral("json");
    case Format::Html:
        return QStringLiteral("html");
    }
    // Reached only by a value outside the enum; such a value gets the Markdown extension.
    return QStringLiteral("md");
}

// A folder is refused with an exception. A note with no conversation row exports as an empty chat
// ("[]") with no model id.
ChatExport::Chat ChatExport::load(DatabaseService &db, const QString &notebook, const QString &chatId)
{
    const Note note = db.getNote(notebook, chatId);
    if (note.isFolder == 1)
        throw std::runtime_error("not a chat: " + chatId.toStdString());
    const std::optional<RowMap> row = db.getConversation(notebook, chatId);
    Chat chat;
    chat.title = note.title;
    chat.modelId = row ? row->value(QStringLiteral("model_id")).toString() : QString();
    chat.messages = row ? row->value(QStringLiteral("messages")).toString() : QStringLiteral("[]");
    return chat;
}

// The tree arrives depth first with a depth on each entry. folders holds the names of the open
// folders and taken has one more set than folders, one per level, so siblings are kept apart while
// the same name may appear in different folders. For example, with folder A at depth 0, chat B at
// depth 1 and chat C at depth 0: A opens a level, B becomes "A/B.md", and C pops back to the top
// and becomes "C.md".
QList<ChatExport::Entry> ChatExport::loadFolder(DatabaseService &db, const QString &notebook, const QString &folderId,
                                                const QString &orderBy, Format format)
{
    QList<Entry> entries;
    // The safe names of the folders above the current entry, and the names taken in each.
    QStringList folders;
    QList<QSet<QString>> taken{QSet<QString>()};
    for (const DatabaseService::TreeEntry &entry : db.getTree(notebook, folderId, orderBy)) {
        const int depth = entry.depth;
        // Popping a level also drops the names taken inside it, which no later entry can clash
        // with.
        while (folders.size() > depth) {
            folders.removeLast();
            taken.removeLast();
        }
        // An entry without an id is skipped only after the trim above, so it still closes any
        // deeper folders.
        if (!entry.note.id)
            continue;
        if (entry.note.isFolder == 1) {
            // A folder's name is taken in its parent's set, the same one its sibling chats draw
            // from, and a fresh set is opened for its contents.
            folders << safeFileName(entry.note.title, taken.last());
            taken << QSet<QString>();
            continue;
        }
        const QString name = safeFileName(entry.note.title, taken.last(), extension(format));
        Entry out;
        out.relativePath = folders.isEmpty() ? name : folders.join(QLatin1Char('/')) + QLatin1Char('/') + name;
        out.chat = load(db, notebook, *entry.note.id);
        entries.append(std::move(out));
    }
    return entries;
}

QString ChatExport::safeFileName(const QString &title, QSet<QString> &taken, const QString &extension)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        // Direction controls make a name read other than it is ("txt.exe" shown as "exe.txt").
        if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;
        // Control characters, DEL and the characters Windows forbids become '_', so "a/b:c"
        // becomes "a_b_c".
        const bool reserved = u < 0x20 || u == 0x7f || QStringView(u"/\\:*?\"<>|").contains(c);
        name += reserved ? QLatin1Char('_') : c;
    }
    // Leading characters are replaced one at a time, so "..x" becomes "__x" and "-rf" becomes
    // "_rf".
    name = name.trimmed();
    // A leading dot hides the file (and "." or ".." name a folder that exists); a leading
    // dash reads as an option to the tools a user runs on the file.
    while (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-')))
        name.replace(0, 1, QLatin1Char('_'));

    const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
    // File systems count a name's bytes (255 at most), not its characters: a stem of CJK
    // characters takes three bytes each.
    // Cuts `stem` so that `stem + mark + suffix` fits both limits.
    auto fit = [&suffix](QString &stem, const QString &mark) {
        // The character limit counts UTF-16 units; dropping a trailing high surrogate keeps a pair
        // from being split at the cut.
        const qsizetype limit = kMaxNameLength - mark.size();
        if (stem.size() > limit) {
            stem.truncate(limit);
            if (!stem.isEmpty() && stem.back().isHighSurrogate())
                stem.chop(1);
        }
        // With a 255-byte limit and the suffix ".md", room is 252 bytes, so a stem of 100 CJK
        // characters (300 bytes) is cut to 84. A trailing low surrogate is chopped together with
        // its high half.
        const qsizetype room = kMaxNameBytes - suffix.toUtf8().size() - mark.toUtf8().size();
        while (!stem.isEmpty() && stem.toUtf8().size() > room)
            stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
    };
    // Trailing dots and spaces are dropped by Windows, so a name ending in them would not be
    // stored as written. This runs after fit because a cut can expose them.
    auto trimEnd = [](QString &stem) {
        while (!stem.isEmpty() && (stem.back() == QLatin1Char('.') || stem.back().isSpace()))
            stem.chop(1);
    };
    fit(name, QString());
    trimEnd(name);
    // A blank title, or one made only of direction controls and spaces, ends up empty here.
    if (name.isEmpty())
        name = QStringLiteral("Untitled");
    // "nul" becomes "_nul", which Windows accepts.
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));

    QString candidate = name + suffix;
    // Names are compared in lower case for file systems that ignore case. Each try fits the stem
    // again so the mark is never cut, e.g. with "chat.md" taken, the title "Chat" becomes "Chat
    // (2).md".
    for (int n = 2; taken.contains(candidate.toLower()); ++n) {
        QString stem = name;
        const QString mark = QStringLiteral(" (%1)").arg(n);
        fit(stem, mark);
        trimEnd(stem);
        candidate = stem + mark + suffix;
    }
    // The name is recorded so that later calls with the same set avoid it.
    taken.insert(candidate.toLower());
    return candidate;
}

QByteArray ChatExport::markdown(const Chat &chat)
{
    const Json list = parsedList(chat.messages);
    QString out = QStringLiteral("# ") + chat.title + QLatin1Char('\n');
    // writeMessages is a std::function so the lambda can call itself for nested versions; it
    // appends to out in message order.
    const std::function<void(const Json &)> writeMessages = [&](const Json &messages) {
        for (const Json &message : messages) {
            const Json &object = message.is_object() ? message : kNoMessage;
            out += QStringLiteral("\n**") + exportSpeaker(object, chat.modelId) + QStringLiteral("**:\n\n");
            // The thinking as a quoted block headed "Thinking", every line quoted.
            const QString thinking = exportText(object, "reasoning");
            // Thinking that is only whitespace is left out. Empty lines get a bare ">" so the
            // quote does not break in two.
            if (!thinking.trimmed().isEmpty()) {
                out += QStringLiteral("> **Thinking**\n>\n");
                for (const QString &line : thinking.split(QLatin1Char('\n')))
                    out += (line.isEmpty() ? QStringLiteral(">") : QStringLiteral("> ") + line) + QLatin1Char('\n');
                out += QLatin1Char('\n');
            }
            // The content is copied as stored, since it is Markdown already.
            out += exportText(object, "content") + QLatin1Char('\n');
            if (chat.allVersions)
                forEachOtherVersion(object, [&](const QString &label, const Json &path) {
                    out += QStringLiteral("\n*") + label + QStringLiteral(":*\n");
                    writeMessages(path);
                    out += QStringLiteral("\n*") + label + QStringLiteral(" ends.*\n");
                });
        }
    };
    writeMessages(list);
    return out.toUtf8();
}

// The renderer is made on the first HTML export and reused by later ones; Markdown and JSON
// exports never start it.
render::RenderWorker &ChatExport::renderer()
{
    if (!m_renderer)
        m_renderer = std::make_unique<render::RenderWorker>(render::RenderEngine::defaultBundleDir());
    return *m_renderer;
}

QByteArray ChatExport::html(const Chat &chat)
{
    const Json list = parsedList(chat.messages);
    HtmlWriter writer(renderer());
    QString &out = writer.out();
    out += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>") +
           escaped(chat.title) + QStringLiteral("</title>\n<style>") + QString::fromUtf8(kPageStyle) +
           QStringLiteral("</style>\n</head>\n<body>\n<h1 class=\"chat-title\">") + escaped(chat.title) +
           QStringLiteral("</h1>\n");
    const std::function<void(const Json &)> writeMessages = [&](const Json &messages) {
        for (const Json &message : messages) {
            const Json &object = message.is_object() ? message : kNoMessage;
            const QString role = exportText(object, "role");
            const auto error = object.find("error");
            // Only a boolean true marks a failure; "error": "yes" or a missing key renders the
            // content as Markdown.
            const bool failed = error != object.end() && error->is_boolean() && error->get<bool>();
            // Any other role, including none, is styled as an assistant message.
            const QString kind = role == QLatin1String("user")     ? QStringLiteral("user")
                                 : role == QLatin1String("system") ? QStringLiteral("system")
                                                                   : QStringLiteral("assistant");
            out += QStringLiteral("<section class=\"message ") + kind + QStringLiteral("\">\n<h2 class=\"speaker\">") +
                   escaped(exportSpeaker(object, chat.modelId)) + QStringLiteral("</h2>\n");
            const QString content = exportText(object, "content");
            // The model's words, closed until the reader opens them; plain text, as in the app.
            const QString thinking = exportText(object, "reasoning");
            if (!thinking.trimmed().isEmpty())
                out += QStringLiteral(
                           "<details class=\"thinking\"><summary>Thinking</summary>\n<pre class=\"thinking\">") +
                       escaped(thinking) + QStringLiteral("</pre>\n</details>\n");
            // A failed reply holds a server's words, not Markdown: shown as written, as in the app.
            if (failed)
                out += QStringLiteral("<p class=\"error\">") + escaped(content) + QStringLiteral("</p>\n");
            else
                writer.write(MarkdownParser::parse(content));
            // The section closes before the versions, so they are written as siblings after it and
            // not inside it.
            out += QStringLiteral("</section>\n");
            // Other versions folded below the shown one.
            if (chat.allVersions)
                forEachOtherVersion(object, [&](const QString &label, const Json &path) {
                    out += QStringLiteral("<details class=\"version\">\n<summary>") + escaped(label) +
                           QStringLiteral("</summary>\n");
                    writeMessages(path);
                    out += QStringLiteral("</details>\n");
                });
        }
    };
    writeMessages(list);
    out += QStringLiteral("</body>\n</html>\n");
    return out.toUtf8();
}

// JSON returns the stored text unparsed, so it never throws and takes no depth check; any other
// format falls to Markdown.
QByteArray ChatExport::render(const Chat &chat, Format format)
{
    switch (format) {
    case Format::Json:
        return chat.messages.toUtf8();
    case Format::Html:
        return html(chat);
    case Format::Markdown:
        break;
    }
    return markdown(chat);
}

// QSaveFile replaces the target only on commit, so a failed or short write leaves an existing file
// as it was. The result is empty on success and a translated message otherwise.
QString ChatExport::writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        return trText(QStringLiteral("export.errors.write_failed"),
                      {{QStringLiteral("path"), QDir::toNativeSeparators(path)}, {QStringLiteral("reason"), reason}});
    }
    return QString();
}

// A chat whose messages cannot be parsed is reported by title and reason, and no file is written
// for it.
QString ChatExport::exportChat(const Chat &chat, Format format, const QString &path)
{
    QByteArray bytes;
    try {
        bytes = render(chat, format);
    } catch (const std::exception &e) {
        return trText(QStringLiteral("export.errors.unreadable_chat"),
                      {{QStringLiteral("title"), chat.title}, {QStringLiteral("reason"), QString::fromUtf8(e.what())}});
    }
    return writeFile(path, bytes);
}

// The directory is created and checked first, and a failure there stops the whole export. The
// result lists the problems, one per line, and is empty when every chat was written.
QString ChatExport::exportFolder(const QList<Entry> &entries, Format format, const QString &directory)
{
    if (!QDir().mkpath(directory) || !QFileInfo(directory).isWritable())
        return trText(QStringLiteral("export.errors.write_failed"),
                      {{QStringLiteral("path"), QDir::toNativeSeparators(directory)},
                       {QStringLiteral("reason"), trText(QStringLiteral("export.errors.not_writable"))}});
    // A chat that cannot be read or written is reported, and the others are still written.
    // Nothing below the folder is followed if it is a link: a planted link neither sends a
    // file elsewhere nor has its target overwritten.
    const NoFollowWriter writer(directory);
    QStringList problems;
    for (const Entry &entry : entries) {
        QByteArray bytes;
        try {
            bytes = render(entry.chat, format);
        } catch (const std::exception &e) {
            problems << trText(
                QStringLiteral("export.errors.unreadable_chat"),
                {{QStringLiteral("title"), entry.chat.title}, {QStringLiteral("reason"), QString::fromUtf8(e.what())}});
            continue;
        }
        const QString why = writer.write(entry.relativePath, bytes);
        if (!why.isEmpty())
            problems << trText(
                QStringLiteral("export.errors.write_failed"),
                {{QStringLiteral("path"), QDir::toNativeSeparators(directory + QLatin1Char('/') + entry.relativePath)},
                 {QStringLiteral("reason"), why}});
    }
    return problems.join(QLatin1Char('\n'));
}

ChatExport::Imported ChatExport::readImport(const QString &path)
{
    Imported result;
    // Read one byte past the cap: a larger file is refused without reading it all. A FIFO
    // or a device is refused without waiting on it.
    QString why;
    const std::optional<QByteArray> loaded = RegularFile::read(path, kMaxImportBytes, &why);
    if (!loaded) {
        result.problem =
            trText(QStringLiteral("import.errors.unreadable"),
                   {{QStringLiteral("path"), QDir::toNativeSeparators(path)}, {QStringLiteral("reason"), why}});
        return result;
    }
    const QByteArray &bytes = *loaded;
    // The read takes at most one byte past the cap, so a larger size means the file is over it.
    // The limit is shown in whole MiB, rounded down.
    if (bytes.size() > kMaxImportBytes) {
        result.problem = trText(QStringLiteral("import.errors.too_large"),
                                {{QStringLiteral("size"), QString::number(kMaxImportBytes / (1024 * 1024))}});
        return result;
    }
    const QString notOurs = trText(QStringLiteral("import.errors.not_ours"));
    // Any invalid UTF-8 marks the file as not an export of ours.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        result.problem = notOurs;
        return result;
    }
    const QString trimmed = text.trimmed();
    // A file that does not start with '[' after trimming, e.g. one JSON object, is not ours.
    if (!trimmed.startsWith(QLatin1Char('['))) {
        result.problem = notOurs;
        return result;
    }
    const std::string json = trimmed.toStdString();
    if (!JsonDepth::within(json, JsonDepth::kChatLimit)) {
        result.problem = trText(QStringLiteral("import.errors.too_deep"),
                                {{QStringLiteral("levels"), QString::number(JsonDepth::kChatLimit)}});
        return result;
    }
    const Json list = Json::parse(json, nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        result.problem = trText(QStringLiteral("import.errors.damaged"));
        return result;
    }
    static const QSet<QString> roles{"user", "assistant", "system"};
    int index = 0;
    // Each message must be an object with a role among the three and a string content; an empty
    // array passes and imports no messages.
    for (const Json &message : list) {
        ++index;
        // For a non-object the default iterator is never compared, because the chain below stops
        // at is_object first.
        const auto role = message.is_object() ? message.find("role") : Json::const_iterator();
        const bool valid = message.is_object() && role != message.end() && role->is_string() &&
                           roles.contains(QString::fromStdString(role->get<std::string>())) &&
                           message.contains("content") && message.at("content").is_string();
        if (!valid) {
            // An array of something else entirely is not a chat; one bad message is damage.
            result.problem = index == 1 && !message.is_object()
                                 ? notOurs
                                 : trText(QStringLiteral("import.errors.bad_message"),
                                          {{QStringLiteral("number"), QString::number(index)}});
            return result;
        }
    }
    // The trimmed text is stored as read and not written out again, so its key order and
    // formatting stay as they were.
    result.messages = trimmed;
    // The title is the file name without its last extension, e.g. "trip.chat.json" gives
    // "trip.chat".
    result.title = QFileInfo(path).completeBaseName().trimmed();
    if (result.title.isEmpty())
        result.title = QStringLiteral("Untitled");
    return result;
}

QString ChatExport::addImported(DatabaseService &db, const QString &notebook, const QString &parentId,
                                const Imported &imported, const QString &modelId)
{
    // A problem from readImport is thrown, so callers must check imported.problem before calling.
    if (!imported.problem.isEmpty())
        throw std::runtime_error(imported.problem.toStdString());
    Note note;
    note.title = imported.title;
    note.content = QString();
    note.parentId = parentId;
    note.isFolder = 0;
    note.notebookId = notebook;
    note.createdAt = LocalTime::now();
    // A new chat starts with its update time equal to its creation time.
    note.updatedAt = note.createdAt;
    // No chat without its messages, even when the process is killed in between.
    return db.insertChat(notebook, note, modelId, imported.messages);
}
