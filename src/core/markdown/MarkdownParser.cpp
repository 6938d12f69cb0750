/*
 * Turns message text into the MarkdownNode tree by running cmark-gfm with its table,
 * strikethrough, autolink and tasklist extensions and, when Options::latex is set, an inline
 * extension that recognises TeX formulas. parse maps the source first (prepareSource), then feeds
 * it to cmark under one global mutex that also guards the shared scan cache. TreeBuilder then
 * converts cmark's nodes into HTML-like elements and undoes the delimiter mapping on each literal
 * it reads (unmap). Formulas travel through cmark as code nodes tagged by a user-data pointer and
 * come out as "latex" elements; toJson serialises the tree and literal escapes plain text for use
 * as Markdown source.
 */
#include "core/markdown/MarkdownParser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <mutex>

// Exported by the extensions library but not declared in its headers.
extern "C" {
CMARK_GFM_EXTENSIONS_EXPORT extern cmark_node_type CMARK_NODE_TABLE;
CMARK_GFM_EXTENSIONS_EXPORT extern cmark_node_type CMARK_NODE_TABLE_ROW;
CMARK_GFM_EXTENSIONS_EXPORT extern cmark_node_type CMARK_NODE_TABLE_CELL;
CMARK_GFM_EXTENSIONS_EXPORT extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace {

// Layout of cmark-gfm's (private) chunk, as returned by cmark_inline_parser_get_chunk.
struct ChunkLayout
{
    // Field order and widths must match the library's chunk, because matchTexInline reinterprets
    // the pointer it gets; len counts bytes.
    unsigned char *data;
    int32_t len;
    int32_t alloc;
};

// cmark-gfm applies backslash escapes before any extension sees the text, so the four
// TeX bracket delimiters are mapped to noncharacters first and matched in that form.
constexpr char16_t kOpenParen = 0xFDD0;    // "\("
constexpr char16_t kCloseParen = 0xFDD1;   // "\)"
constexpr char16_t kOpenBracket = 0xFDD2;  // "\["
constexpr char16_t kCloseBracket = 0xFDD3; // "\]"

// The four mapped delimiters are consecutive code points, so a delimiter's index is c -
// kOpenParen.
bool isDelimiterChar(char16_t c)
{
    return c >= kOpenParen && c <= kCloseBracket;
}

// The marker that tags a code node as a formula (its literal is the whole source).
char g_latexTag = 0;

// Indexes the failure ranges in TexScanCache; single-dollar formulas need no entry because each of
// their attempts stops at the next "$" or line end.
enum TexKind
{
    DisplayDollar = 0,
    DisplayBracket = 1,
    InlineParen = 2,
    KindCount
};

// Remembers, per inline chunk, from which position a search for a closing delimiter is
// known to fail, so that a line full of unmatched openers stays linear.
struct TexScanCache
{
    // The chunk the ranges belong to is identified by the parent node together with the chunk's
    // data pointer and length; a change in any of them clears the ranges in use().
    const void *owner = nullptr;
    const unsigned char *data = nullptr;
    int32_t len = -1;
    // Per kind, the starts in [failFrom, failUntil) are known to fail; INT_MAX and -1 make the
    // range empty.
    int failFrom[KindCount];
    int failUntil[KindCount];

    void reset()
    {
        owner = nullptr;
        data = nullptr;
        len = -1;
    }
    void use(const void *o, const ChunkLayout *chunk)
    {
        if (o == owner && chunk->data == data && chunk->len == len)
            return;
        owner = o;
        data = chunk->data;
        len = chunk->len;
        for (int i = 0; i < KindCount; ++i) {
            failFrom[i] = INT_MAX;
            failUntil[i] = -1;
        }
    }
    // An opener inside the range would search only part of the span the failed search already
    // scanned. Example: "$$" openers at 0 and 10 of a 50-byte chunk with no closer: the first
    // records [0, 50), the second returns -1 without scanning.
    bool knownToFail(int kind, int start) const { return start >= failFrom[kind] && start < failUntil[kind]; }
    // Only the latest failure is kept per kind; it replaces the range rather than widening it.
    void recordFailure(int kind, int start, int until)
    {
        failFrom[kind] = start;
        failUntil[kind] = until;
    }
};

// Shared by all parses; parse holds the parse mutex and resets it before and after feeding cmark,
// so one parse uses it at a time.
TexScanCache g_scanCache;

bool isSpaceByte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A "$" preceded by an odd run of backslashes (no further back than `from`) is escaped.
bool isEscaped(const unsigned char *data, int pos, int from)
{
    // For "a\\$" the run before "$" is two backslashes, even, so the "$" is not escaped; the count
    // stops at `from` so bytes of the opening delimiter are not counted.
    int count = 0;
    for (int i = pos - 1; i >= from && data[i] == '\\'; --i)
        ++count;
    return count % 2 == 1;
}

bool isNoncharAt(const unsigned char *data, int len, int pos, char16_t which)
{
    // Matches the three UTF-8 bytes EF B7 90+k of noncharacter U+FDD0+k, all three inside the
    // chunk.
    return pos + 2 < len && data[pos] == 0xEF && data[pos + 1] == 0xB7 && data[pos + 2] == 0x90 + (which - kOpenParen);
}

// Returns the end (exclusive) of the formula starting at `start`, or -1.
int matchTex(const ChunkLayout *chunk, int start)
{
    const unsigned char *data = chunk->data;
    const int len = chunk->len;
    if (data[start] == '$') {
        if (start + 1 < len && data[start + 1] == '$') {
            // "$$…$$": at least one character inside, may span lines.
            if (g_scanCache.knownToFail(DisplayDollar, start))
                return -1;
            // Starting at start + 3 keeps the closer from overlapping the opener: "$$x$$" ends at
            // 5, "$$$$" is no formula.
            for (int i = start + 3; i + 1 < len; ++i) {
                if (data[i] == '$' && data[i + 1] == '$' && !isEscaped(data, i, start + 2))
                    return i + 2;
            }
            // The search ran to the chunk end, so any later "$$" opener in this chunk fails as
            // well.
            g_scanCache.recordFailure(DisplayDollar, start, len);
            return -1;
        }
        // "$…$" within one line, guarded against prices: the opening "$" is followed by a
        // non-space; the first unescaped "$" after it closes the formula only when it is
        // preceded by a non-space and not followed by a digit (TeX math cannot hold an
        // unescaped "$", so no later "$" is tried). Each attempt stops at the next "$",
        // so a line of many openers stays linear.
        if (start + 1 >= len || isSpaceByte(data[start + 1]))
            return -1;
        // Trace "costs $5 and $6": from "$5" the next "$" has a space before it, so -1. "$a$2"
        // fails on the digit; "$x^2$" ends after its second "$".
        for (int i = start + 2; i < len && data[i] != '\n'; ++i) {
            if (data[i] != '$' || isEscaped(data, i, start + 1))
                continue;
            if (isSpaceByte(data[i - 1]) || (i + 1 < len && data[i + 1] >= '0' && data[i + 1] <= '9'))
                return -1;
            return i + 1;
        }
        return -1;
    }
    if (isNoncharAt(data, len, start, kOpenBracket)) {
        if (g_scanCache.knownToFail(DisplayBracket, start))
            return -1;
        // Starting at start + 4 leaves at least one byte between the 3-byte opener and closer; the
        // returned end includes the 3-byte closer.
        for (int i = start + 4; i < len; ++i)
            if (isNoncharAt(data, len, i, kCloseBracket))
                return i + 3;
        g_scanCache.recordFailure(DisplayBracket, start, len);
        return -1;
    }
    if (isNoncharAt(data, len, start, kOpenParen)) {
        if (g_scanCache.knownToFail(InlineParen, start))
            return -1;
        int i = start + 4;
        for (; i < len && data[i] != '\n'; ++i)
            if (isNoncharAt(data, len, i, kCloseParen))
                return i + 3;
        // Unlike the bracket form this stops at the line end and the failure range ends there too,
        // so openers on a later line of the chunk are searched afresh.
        g_scanCache.recordFailure(InlineParen, start, i);
        return -1;
    }
    // Reached for a closer met without an opener and for other characters whose UTF-8 starts with
    // EF; they stay ordinary text.
    return -1;
}

cmark_node *matchTexInline(cmark_syntax_extension *, cmark_parser *, cmark_node *parent, unsigned char,
                           cmark_inline_parser *inlineParser)
{
    // cmark calls this at each byte registered in texExtension; returning nullptr leaves that byte
    // to ordinary inline parsing.
    auto *chunk = reinterpret_cast<ChunkLayout *>(cmark_inline_parser_get_chunk(inlineParser));
    const int start = cmark_inline_parser_get_offset(inlineParser);
    if (!chunk || start < 0 || start >= chunk->len)
        return nullptr;
    // The failure ranges are cleared whenever cmark moves to another chunk or parent.
    g_scanCache.use(parent, chunk);
    const int end = matchTex(chunk, start);
    if (end < 0)
        return nullptr;
    // The whole source, delimiters included, becomes the literal of a code node; the address of
    // g_latexTag in its user data is what convert checks to make it a latex element.
    cmark_node *node = cmark_node_new_with_mem(CMARK_NODE_CODE, cmark_get_default_mem_allocator());
    const QByteArray source(reinterpret_cast<const char *>(chunk->data) + start, end - start);
    cmark_node_set_literal(node, source.constData());
    cmark_node_set_user_data(node, &g_latexTag);
    // Moving the offset to the end consumes the formula, so cmark does not parse its text again.
    cmark_inline_parser_set_offset(inlineParser, end);
    return node;
}

cmark_syntax_extension *texExtension()
{
    // Created once and reused by every parse with latex on; the triggers are '$' and 0xEF, the
    // first UTF-8 byte of each mapped delimiter.
    static cmark_syntax_extension *extension = [] {
        cmark_syntax_extension *ext = cmark_syntax_extension_new("velmora_tex");
        cmark_mem *mem = cmark_get_default_mem_allocator();
        cmark_llist *chars = nullptr;
        chars = cmark_llist_append(mem, chars, reinterpret_cast<void *>(static_cast<uintptr_t>('$')));
        chars = cmark_llist_append(mem, chars, reinterpret_cast<void *>(static_cast<uintptr_t>(0xEF)));
        cmark_syntax_extension_set_special_inline_chars(ext, chars);
        cmark_syntax_extension_set_match_inline_func(ext, matchTexInline);
        return ext;
    }();
    return extension;
}

std::mutex &parseMutex()
{
    // Serialises parses, since the scan cache and the static extension are process-wide.
    static std::mutex mutex;
    return mutex;
}

// Line ends to "\n", NUL to U+FFFD (cmark would widen it and shift source columns),
// noncharacters already present to U+FFFD, and the four TeX backslash delimiters to
// noncharacters ("\\" pairs are kept, so "\\(" stays an escaped backslash and "(").
QByteArray prepareSource(const QString &text, bool latex)
{
    QString out;
    out.reserve(text.size() + 1);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        // A lone CR and a CRLF pair both become one LF: "a\r\nb" and "a\rb" both give "a\nb".
        if (c == u'\r') {
            out += QLatin1Char('\n');
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == 0 || isDelimiterChar(c)) {
            // Mapping existing noncharacters away keeps unmap from turning characters of the
            // user's text into backslash delimiters.
            out += QChar(0xFFFD);
        } else if (latex && c == u'\\' && i + 1 < n) {
            const char16_t next = text.at(i + 1).unicode();
            if (next == u'\\') {
                out += QLatin1String("\\\\");
                ++i;
            } else if (next == u'(' || next == u')' || next == u'[' || next == u']') {
                // Example: "\(x\)" becomes U+FDD0 x U+FDD1, leaving no backslash for cmark to
                // treat as an escape.
                out += QChar(next == u'('   ? kOpenParen
                             : next == u')' ? kCloseParen
                             : next == u'[' ? kOpenBracket
                                            : kCloseBracket);
                ++i;
            } else {
                out += QChar(c);
            }
        } else {
            out += QChar(c);
        }
    }
    // cmark reads bytes, so matched offsets and source columns are UTF-8 byte positions in this
    // array.
    return out.toUtf8();
}

// Back from the mapped form: "raw" where cmark keeps backslashes (code, HTML, formulas),
// "escaped" where it applied the escape (text, link targets and titles).
QString unmap(const char *literal, bool raw)
{
    // A null literal reads as empty.
    QString s = QString::fromUtf8(literal ? literal : "");
    bool any = false;
    for (QChar c : std::as_const(s)) {
        if (isDelimiterChar(c.unicode())) {
            any = true;
            break;
        }
    }
    // Most literals hold no delimiter and are returned without a second pass.
    if (!any)
        return s;
    QString out;
    out.reserve(s.size() + 8);
    for (QChar c : std::as_const(s)) {
        const char16_t u = c.unicode();
        if (!isDelimiterChar(u)) {
            out += c;
            continue;
        }
        static const char16_t plain[] = {u'(', u')', u'[', u']'};
        // Example: U+FDD2 gives "\[" when raw and "[" when escaped, matching what cmark would have
        // kept or made of the original "\[".
        if (raw)
            out += QLatin1Char('\\');
        out += QChar(plain[u - kOpenParen]);
    }
    return out;
}

QString rawText(cmark_node *node)
{
    return unmap(cmark_node_get_literal(node), true);
}

// The content and inline flag of a formula's whole source, by the first rule that fits.
void latexContent(const QString &m, QString &content, bool &isInline)
{
    // A source equal to `empty` or shorter than both delimiters together fails the rule and falls
    // to the next.
    auto fits = [&](const QString &open, const QString &close, const QString &empty) {
        return m.startsWith(open) && m.endsWith(close) && m != empty && m.size() >= open.size() + close.size();
    };
    // Order matters: "$$x$$" also starts and ends with "$", and the single-dollar rule would give
    // content "$x$".
    if (fits(QStringLiteral("$$"), QStringLiteral("$$"), QStringLiteral("$$"))) {
        content = m.mid(2, m.size() - 4);
        isInline = false;
    } else if (fits(QStringLiteral("$"), QStringLiteral("$"), QStringLiteral("$"))) {
        content = m.mid(1, m.size() - 2);
        isInline = true;
    } else if (fits(QStringLiteral("\\["), QStringLiteral("\\]"), QStringLiteral("\\[\\]"))) {
        content = m.mid(2, m.size() - 4);
        isInline = false;
    } else if (fits(QStringLiteral("\\("), QStringLiteral("\\)"), QStringLiteral("\\(\\)"))) {
        content = m.mid(2, m.size() - 4);
        isInline = true;
    } else {
        content.clear();
        isInline = true;
    }
}

class TreeBuilder
{
public:
    // m_lineStarts[k] is the byte offset of cmark's 1-based line k + 1; a source without "\n" has
    // the single entry 0.
    TreeBuilder(const QByteArray &source, cmark_syntax_extension *tasklist)
        : m_source(source)
        , m_tasklist(tasklist)
    {
        qsizetype start = 0;
        while (true) {
            m_lineStarts.push_back(start);
            const qsizetype nl = m_source.indexOf('\n', start);
            if (nl < 0)
                break;
            start = nl + 1;
        }
    }

    // Footnote definitions, wherever they appear, are gathered into one "section" placed where the
    // first definition stood; each other top-level node converts to zero or more nodes. startLines
    // gets one entry per output node, its block's cmark start line or 0 for the footnote section,
    // so it stays parallel to the result.
    std::vector<MarkdownNode> document(cmark_node *root, std::vector<int> *startLines)
    {
        if (startLines)
            startLines->clear();
        std::vector<MarkdownNode> out;
        MarkdownNode *footnotes = nullptr;
        int footnoteNumber = 0;
        for (cmark_node *child = cmark_node_first_child(root); child; child = cmark_node_next(child)) {
            if (cmark_node_get_type(child) == CMARK_NODE_FOOTNOTE_DEFINITION) {
                if (!footnotes) {
                    out.push_back(MarkdownNode::element(QStringLiteral("section"),
                                                        {{QStringLiteral("class"), QStringLiteral("footnotes")}},
                                                        {MarkdownNode::element(QStringLiteral("ol"))}));
                    if (startLines)
                        startLines->push_back(0);
                    footnotes = &out.back();
                }
                // Footnotes are numbered by order of definition, and the number appears both as
                // visible "[n] " text and in the id "fn-n".
                ++footnoteNumber;
                MarkdownNode item = MarkdownNode::element(
                    QStringLiteral("li"), {{QStringLiteral("id"), QStringLiteral("fn-%1").arg(footnoteNumber)}});
                appendText(item.children(), QStringLiteral("[%1] ").arg(footnoteNumber));
                // Depth 3 counts the section, list and item above the content.
                convertChildren(child, item.children(), 3);
                std::vector<MarkdownNode> &items = footnotes->children().front().children();
                // Items are separated by a newline text node, so none precedes the first.
                if (!items.empty())
                    items.push_back(MarkdownNode::text(QStringLiteral("\n")));
                items.push_back(std::move(item));
                continue;
            }
            // A fresh vector per block keeps texts of neighbouring blocks from merging in
            // appendText.
            std::vector<MarkdownNode> one;
            convert(child, one, 1);
            for (auto &node : one) {
                out.push_back(std::move(node));
                if (startLines)
                    startLines->push_back(cmark_node_get_start_line(child));
            }
        }
        return out;
    }

private:
    // Keeps the output free of empty texts and merges into a preceding text node, so "a" then "b"
    // yield one node "ab".
    static void appendText(std::vector<MarkdownNode> &out, const QString &text)
    {
        if (text.isEmpty())
            return;
        if (!out.empty() && out.back().isText())
            out.back().textValue() += text;
        else
            out.push_back(MarkdownNode::text(text));
    }

    static void appendElement(std::vector<MarkdownNode> &out, MarkdownNode element)
    {
        out.push_back(std::move(element));
    }

    void convertChildren(cmark_node *node, std::vector<MarkdownNode> &out, int depth)
    {
        for (cmark_node *child = cmark_node_first_child(node); child; child = cmark_node_next(child))
            convert(child, out, depth);
    }

    // Children are converted one level deeper, which is the depth convert compares with kMaxDepth.
    MarkdownNode elementOf(const QString &tag, cmark_node *node, int depth, MarkdownNode::Attributes attrs = {})
    {
        MarkdownNode element = MarkdownNode::element(tag, std::move(attrs));
        convertChildren(node, element.children(), depth + 1);
        return element;
    }

    // The whole text below `node`, gathered without recursion.
    static QString flatText(cmark_node *node)
    {
        // Uses cmark's iterator rather than recursion, so a subtree past kMaxDepth costs no
        // further stack. A block start adds a newline unless the text already ends in one:
        // paragraphs "a" and "b" give "a\nb". Only text, code, HTML and breaks contribute;
        // formatting is dropped.
        QString out;
        cmark_iter *iter = cmark_iter_new(node);
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            if (ev != CMARK_EVENT_ENTER)
                continue;
            cmark_node *cur = cmark_iter_get_node(iter);
            const cmark_node_type type = cmark_node_get_type(cur);
            const bool block = type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING || type == CMARK_NODE_ITEM ||
                               type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
                               type == CMARK_NODE_TABLE_ROW;
            if (block && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
                out += QLatin1Char('\n');
            if (type == CMARK_NODE_TEXT)
                out += unmap(cmark_node_get_literal(cur), false);
            else if (type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_INLINE ||
                     type == CMARK_NODE_HTML_BLOCK)
                out += rawText(cur);
            else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
                out += QLatin1Char('\n');
        }
        cmark_iter_free(iter);
        return out;
    }

    // Reads "[ ]", "[x]" or "[X]" after the item's list marker in its source line.
    // Returns -1 when the item is not a task item, else 0 or 1.
    int taskStateFromSource(cmark_node *item) const
    {
        // cmark's line and column are 1-based and the column counts bytes, so indices here are
        // byte offsets into m_source.
        const int line = cmark_node_get_start_line(item);
        const int column = cmark_node_get_start_column(item);
        if (line < 1 || line > static_cast<int>(m_lineStarts.size()) || column < 1)
            return -1;
        const qsizetype lineStart = m_lineStarts[line - 1];
        qsizetype lineStop = m_source.indexOf('\n', lineStart);
        if (lineStop < 0)
            lineStop = m_source.size();
        qsizetype i = lineStart + column - 1;
        // Yields '\0' at and past the line end, so no check reads into the next line.
        auto at = [&](qsizetype k) -> char { return k < lineStop ? m_source.at(k) : '\0'; };
        // A bullet marker is one byte; otherwise an ordered marker needs digits followed by "." or
        // ")", as in "12) [ ] a".
        if (at(i) == '-' || at(i) == '+' || at(i) == '*') {
            ++i;
        } else {
            const qsizetype digits = i;
            while (at(i) >= '0' && at(i) <= '9')
                ++i;
            if (i == digits || (at(i) != '.' && at(i) != ')'))
                return -1;
            ++i;
        }
        // Trace "- [x] done": marker at 0, blank at 1, brackets at 2 to 4, blank after, result 1.
        if (at(i) != ' ' && at(i) != '\t')
            return -1;
        while (at(i) == ' ' || at(i) == '\t')
            ++i;
        if (at(i) != '[' || at(i + 2) != ']')
            return -1;
        const char mark = at(i + 1);
        if (mark != ' ' && mark != 'x' && mark != 'X')
            return -1;
        // The brackets must end the line or be followed by a blank, so "[x]y" is no task marker.
        const char after = at(i + 3);
        if (after != '\0' && after != ' ' && after != '\t')
            return -1;
        return mark == ' ' ? 0 : 1;
    }

    // Removes a leading "[ ]"/"[x]" and the blanks after it from the item's first text.
    static void stripTaskMarker(std::vector<MarkdownNode> &children)
    {
        // Loose items wrap their content in "p"; tight ones hold inlines directly because convert
        // drops the paragraph, so both places are checked.
        std::vector<MarkdownNode> *inlines = &children;
        if (!children.empty() && children.front().isElement() && children.front().tag() == QLatin1String("p"))
            inlines = &children.front().children();
        if (inlines->empty() || !inlines->front().isText())
            return;
        QString &text = inlines->front().textValue();
        static const QRegularExpression marker(QStringLiteral("^\\[[ xX]\\][ \\t]*"));
        text.remove(marker);
        // Dropping the emptied text keeps the tree free of empty text nodes.
        if (text.isEmpty())
            inlines->erase(inlines->begin());
    }

    // The source reading takes precedence; the extension's checked flag is used only when it fails
    // on an item the extension claimed. The marker text is stripped only from items the extension
    // did not claim, and the checkbox goes first among the children.
    MarkdownNode item(cmark_node *node, int depth)
    {
        MarkdownNode li = elementOf(QStringLiteral("li"), node, depth);
        const bool flagged = m_tasklist && cmark_node_get_syntax_extension(node) == m_tasklist;
        int state = taskStateFromSource(node);
        if (state < 0 && flagged)
            state = cmark_gfm_extensions_get_tasklist_item_checked(node) ? 1 : 0;
        if (state < 0)
            return li;
        if (!flagged)
            stripTaskMarker(li.children());
        li.setAttribute(QStringLiteral("class"), QStringLiteral("task-list-item"));
        MarkdownNode input = MarkdownNode::element(
            QStringLiteral("input"),
            {{QStringLiteral("type"), QStringLiteral("checkbox")},
             {QStringLiteral("disabled"), QStringLiteral("true")},
             {QStringLiteral("checked"), state == 1 ? QStringLiteral("true") : QStringLiteral("false")}});
        li.children().insert(li.children().begin(), std::move(input));
        return li;
    }

    MarkdownNode table(cmark_node *node, int depth)
    {
        // One alignment byte per column; cells past the column count, or with an unset alignment,
        // get no align attribute.
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
        MarkdownNode table = MarkdownNode::element(QStringLiteral("table"));
        MarkdownNode head = MarkdownNode::element(QStringLiteral("thead"));
        MarkdownNode body = MarkdownNode::element(QStringLiteral("tbody"));
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            if (cmark_node_get_type(row) != CMARK_NODE_TABLE_ROW)
                continue;
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            MarkdownNode tr = MarkdownNode::element(QStringLiteral("tr"));
            int index = 0;
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell), ++index) {
                MarkdownNode::Attributes attrs;
                if (alignments && index < columns) {
                    switch (alignments[index]) {
                    case 'l':
                        attrs.emplace_back(QStringLiteral("align"), QStringLiteral("left"));
                        break;
                    case 'c':
                        attrs.emplace_back(QStringLiteral("align"), QStringLiteral("center"));
                        break;
                    case 'r':
                        attrs.emplace_back(QStringLiteral("align"), QStringLiteral("right"));
                        break;
                    default:
                        break;
                    }
                }
                // Cells sit at depth + 3, below the thead or tbody, the row and the cell.
                tr.appendChild(
                    elementOf(header ? QStringLiteral("th") : QStringLiteral("td"), cell, depth + 3, std::move(attrs)));
            }
            (header ? head : body).appendChild(std::move(tr));
        }
        // An empty head or body is left out, so a table of only a header row has no tbody.
        if (!head.children().empty())
            table.appendChild(std::move(head));
        if (!body.children().empty())
            table.appendChild(std::move(body));
        return table;
    }

    void convert(cmark_node *node, std::vector<MarkdownNode> &out, int depth)
    {
        // Past kMaxDepth the whole subtree becomes one plain text, bounding recursion whatever the
        // nesting of the input.
        if (depth > MarkdownParser::kMaxDepth) {
            appendText(out, flatText(node));
            return;
        }
        const cmark_node_type type = cmark_node_get_type(node);
        switch (type) {
        case CMARK_NODE_PARAGRAPH: {
            cmark_node *parent = cmark_node_parent(node);
            cmark_node *list = parent ? cmark_node_parent(parent) : nullptr;
            // A paragraph in an item of a tight list adds its inlines straight to the item,
            // without "p"; the list is the paragraph's grandparent.
            if (parent && cmark_node_get_type(parent) == CMARK_NODE_ITEM && list && cmark_node_get_list_tight(list)) {
                convertChildren(node, out, depth);
                return;
            }
            appendElement(out, elementOf(QStringLiteral("p"), node, depth));
            return;
        }
        case CMARK_NODE_HEADING:
            // Clamping keeps the tag within h1 to h6.
            appendElement(out, elementOf(QStringLiteral("h%1").arg(qBound(1, cmark_node_get_heading_level(node), 6)),
                                         node, depth));
            return;
        case CMARK_NODE_LIST: {
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                MarkdownNode::Attributes attrs;
                const int start = cmark_node_get_list_start(node);
                // Only a start other than 1 is recorded: "3. a" gives start="3".
                if (start != 1)
                    attrs.emplace_back(QStringLiteral("start"), QString::number(start));
                appendElement(out, elementOf(QStringLiteral("ol"), node, depth, std::move(attrs)));
            } else {
                appendElement(out, elementOf(QStringLiteral("ul"), node, depth));
            }
            return;
        }
        case CMARK_NODE_ITEM:
            appendElement(out, item(node, depth));
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            appendElement(out, elementOf(QStringLiteral("blockquote"), node, depth));
            return;
        case CMARK_NODE_CODE_BLOCK: {
            MarkdownNode::Attributes attrs;
            // Only the first word of the info string names the language: "python title=x" gives
            // class "language-python".
            const QString info = unmap(cmark_node_get_fence_info(node), true).trimmed();
            if (!info.isEmpty())
                attrs.emplace_back(QStringLiteral("class"),
                                   QStringLiteral("language-") + info.section(QLatin1Char(' '), 0, 0));
            MarkdownNode code = MarkdownNode::element(QStringLiteral("code"), std::move(attrs));
            appendText(code.children(), rawText(node));
            appendElement(out, MarkdownNode::element(QStringLiteral("pre"), {}, {std::move(code)}));
            return;
        }
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE:
            // Raw HTML is kept as text, so its markup is shown, not interpreted.
            appendText(out, rawText(node));
            return;
        case CMARK_NODE_THEMATIC_BREAK:
            appendElement(out, MarkdownNode::element(QStringLiteral("hr")));
            return;
        case CMARK_NODE_TEXT:
            appendText(out, unmap(cmark_node_get_literal(node), false));
            return;
        case CMARK_NODE_SOFTBREAK:
            // A soft break stays a newline inside the text; a hard break becomes a "br" element.
            appendText(out, QStringLiteral("\n"));
            return;
        case CMARK_NODE_LINEBREAK:
            appendElement(out, MarkdownNode::element(QStringLiteral("br")));
            return;
        case CMARK_NODE_CODE: {
            const QString literal = rawText(node);
            // Only nodes made by matchTexInline carry this pointer. The latex element keeps the
            // full source as its text child and the formula without delimiters in "content".
            if (cmark_node_get_user_data(node) == &g_latexTag) {
                QString content;
                bool isInline = true;
                latexContent(literal, content, isInline);
                appendElement(out,
                              MarkdownNode::element(QStringLiteral("latex"),
                                                    {{QStringLiteral("content"), content},
                                                     {QStringLiteral("isInline"),
                                                      isInline ? QStringLiteral("true") : QStringLiteral("false")}},
                                                    {MarkdownNode::text(literal)}));
            } else {
                appendElement(out, MarkdownNode::element(QStringLiteral("code"), {}, {MarkdownNode::text(literal)}));
            }
            return;
        }
        case CMARK_NODE_EMPH:
            appendElement(out, elementOf(QStringLiteral("em"), node, depth));
            return;
        case CMARK_NODE_STRONG:
            appendElement(out, elementOf(QStringLiteral("strong"), node, depth));
            return;
        case CMARK_NODE_LINK: {
            MarkdownNode::Attributes attrs{{QStringLiteral("href"), unmap(cmark_node_get_url(node), false)}};
            const QString title = unmap(cmark_node_get_title(node), false);
            if (!title.isEmpty())
                attrs.emplace_back(QStringLiteral("title"), title);
            appendElement(out, elementOf(QStringLiteral("a"), node, depth, std::move(attrs)));
            return;
        }
        case CMARK_NODE_IMAGE: {
            // The alt text is the plain text of the image description, converted into a throwaway
            // element and flattened.
            MarkdownNode alt = elementOf(QStringLiteral("img"), node, depth);
            MarkdownNode::Attributes attrs{{QStringLiteral("src"), unmap(cmark_node_get_url(node), false)},
                                           {QStringLiteral("alt"), alt.textContent()}};
            const QString title = unmap(cmark_node_get_title(node), false);
            if (!title.isEmpty())
                attrs.emplace_back(QStringLiteral("title"), title);
            appendElement(out, MarkdownNode::element(QStringLiteral("img"), std::move(attrs)));
            return;
        }
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            appendElement(out, MarkdownNode::element(
                                   QStringLiteral("sup"), {{QStringLiteral("class"), QStringLiteral("footnote-ref")}},
                                   {MarkdownNode::text(QStringLiteral("[") + rawText(node) + QStringLiteral("]"))}));
            return;
        default:
            break;
        }
        // Table and strikethrough types are variables exported by the extensions library, not
        // constants, so they cannot be case labels.
        if (type == CMARK_NODE_TABLE) {
            appendElement(out, table(node, depth));
            return;
        }
        if (type == CMARK_NODE_STRIKETHROUGH) {
            appendElement(out, elementOf(QStringLiteral("del"), node, depth));
            return;
        }
        // Any other node type keeps only its text.
        appendText(out, flatText(node));
    }

    const QByteArray &m_source;
    cmark_syntax_extension *m_tasklist;
    std::vector<qsizetype> m_lineStarts;
};

// A text becomes a JSON string; an element becomes an object with "tag", "attrs" and "children" in
// that order, and ordered_json keeps the attributes in tree order.
nlohmann::ordered_json toJsonValue(const MarkdownNode &node)
{
    if (node.isText())
        return node.textValue().toStdString();
    nlohmann::ordered_json attrs = nlohmann::ordered_json::object();
    for (const auto &[name, value] : node.attributes())
        attrs[name.toStdString()] = value.toStdString();
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto &child : node.children())
        children.push_back(toJsonValue(child));
    nlohmann::ordered_json element = nlohmann::ordered_json::object();
    element["tag"] = node.tag().toStdString();
    element["attrs"] = std::move(attrs);
    element["children"] = std::move(children);
    return element;
}

} // namespace

std::vector<MarkdownNode> MarkdownParser::parse(const QString &text, const Options &options,
                                                std::vector<int> *startLines)
{
    const QByteArray source = prepareSource(text, options.latex);

    // prepareSource runs before the lock as it touches no shared state; registration, extension
    // lookup and feeding use process-wide state.
    std::lock_guard<std::mutex> lock(parseMutex());
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser =
        cmark_parser_new_with_mem(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES, cmark_get_default_mem_allocator());
    if (options.latex)
        cmark_parser_attach_syntax_extension(parser, texExtension());
    // Looked up separately because TreeBuilder needs this pointer to recognise the items it
    // claimed.
    cmark_syntax_extension *tasklist = cmark_find_syntax_extension("tasklist");
    for (const char *name : {"table", "strikethrough", "autolink"}) {
        if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, ext);
    }
    if (tasklist)
        cmark_parser_attach_syntax_extension(parser, tasklist);

    // Resetting on both sides keeps a chunk that reuses an earlier address and length from
    // inheriting stale failure ranges.
    g_scanCache.reset();
    cmark_parser_feed(parser, source.constData(), static_cast<size_t>(source.size()));
    cmark_node *root = cmark_parser_finish(parser);
    g_scanCache.reset();

    std::vector<MarkdownNode> nodes;
    // A null root gives an empty result and leaves startLines as it was.
    if (root) {
        TreeBuilder builder(source, tasklist);
        nodes = builder.document(root, startLines);
        // The cmark tree is freed only after TreeBuilder has copied all it needs into
        // MarkdownNodes.
        cmark_node_free(root);
    }
    cmark_parser_free(parser);
    return nodes;
}

QByteArray MarkdownParser::toJson(const std::vector<MarkdownNode> &nodes, bool indented)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &node : nodes)
        array.push_back(toJsonValue(node));
    // Indent 2 or compact; the replace handler substitutes U+FFFD for invalid UTF-8 instead of
    // throwing.
    const std::string text =
        array.dump(indented ? 2 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

QString MarkdownParser::literal(const QString &text)
{
    // Brackets, parentheses and backslashes go as character references: a backslash before
    // them would still open a formula (\( or \[).
    static const QString kBackslashed = QStringLiteral("!\"#$%'*+,-./:;<=>?@^_`{|}~");
    QString out;
    out.reserve(text.size() * 2);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += QStringLiteral("\\\n"); // a hard line break
        for (const QChar c : lines[i]) {
            switch (c.unicode()) {
            case '[':
            case ']':
            case '(':
            case ')':
            case '\\':
            case '&':
                // Example: "a(b)" becomes "a&#40;b&#41;"; "&" is referenced too, so text such as
                // "&amp;" is not read as an entity.
                out += QStringLiteral("&#%1;").arg(int(c.unicode()));
                break;
            default:
                // Other listed ASCII punctuation gets a backslash: "*x*" becomes "\*x\*"; letters,
                // digits and spaces pass unchanged.
                if (kBackslashed.contains(c))
                    out += QLatin1Char('\\');
                out += c;
            }
        }
    }
    return out;
}
