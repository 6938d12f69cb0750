/*
 * Updates code blocks already laid out in a QTextDocument without rebuilding the document.
 * inspect() finds a rendered pre block and records its lines, code class, language, first
 * code-line block number and copy button. grow() extends that record when a newer pre only appends
 * lines, and restyle() rebuilds runs of lines whose highlighting has arrived. Both go through
 * patch(), which renders the lines alone in a scratch document and copies their fragments over the
 * matching code-line blocks or into new ones. A false result means the lines could not be matched
 * to the blocks shown.
 */
#include "gui/markdown/CodeBlockPatcher.h"

#include "gui/markdown/CodeNodes.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/MarkdownGenerator.h"
#include "gui/markdown/MarkdownObjects.h"
#include "gui/markdown/WidgetVisitor.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Lines are built behind this one, so that the block's trimming never reaches theirs.
const QString kLeadLine = QStringLiteral("x");

bool isCodeLine(const QTextBlock &block)
{
    // Code lines are recognised only by this property on their block format.
    return block.blockFormat().hasProperty(MarkdownObjects::kCodeLineProperty);
}

QString codeClassOf(const MarkdownNode &pre)
{
    // The class is read from the first child when it is an element; otherwise it is empty.
    if (pre.children().empty() || !pre.children().front().isElement())
        return QString();
    return pre.children().front().attribute(QStringLiteral("class"));
}

// Replaces the text of `target` (a code line) with the fragments of `source`.
void copyLine(QTextCursor &cursor, const QTextBlock &source, int position, int length)
{
    // The range is the target's text without its block separator, so the block and its format
    // survive while its fragments are replaced; length 0 means a pure insert.
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (auto it = source.begin(); !it.atEnd(); ++it)
        cursor.insertText(it.fragment().text(), it.fragment().charFormat());
}

} // namespace

CodeBlockPatcher::CodeBlockPatcher(QTextDocument *document, const MarkdownGenerator &generator,
                                   const MarkdownConfig &config, const MarkdownDocumentBuilder::Theme &theme)
    : m_document(document)
    , m_generator(generator)
    , m_config(config)
    , m_theme(theme)
{
}

std::optional<CodeBlockPatcher::Block> CodeBlockPatcher::inspect(const MarkdownNode &node, int startPosition) const
{
    if (!node.isElement() || node.tag() != QLatin1String("pre"))
        return std::nullopt;
    Block block;
    // Split with the same regexp as the rendering, so line i sits in block firstLineBlock + i.
    block.lines = CodeBlockNode::splitLines(node.textContent(), WidgetVisitor::defaultSplitRegExp());
    block.codeClass = codeClassOf(node);
    block.language = CodeBlockNode::highlightLanguage(node);
    // The header (label and copy button) comes before the first line.
    for (QTextBlock b = m_document->findBlock(startPosition); b.isValid(); b = b.next()) {
        if (isCodeLine(b)) {
            block.firstLineBlock = b.blockNumber();
            break;
        }
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const auto view = MarkdownObjects::viewOf(it.fragment().charFormat());
            if (view && view->kind() == EmbeddedView::Kind::CopyButton)
                block.copyButton = std::static_pointer_cast<CopyButtonView>(view);
        }
    }
    // With no code-line block found or no lines, the block cannot be patched.
    if (block.firstLineBlock < 0 || block.lines.isEmpty())
        return std::nullopt;
    return block;
}

bool CodeBlockPatcher::grow(Block &block, const MarkdownNode &next, RenderWaits &waits) const
{
    if (!next.isElement() || next.tag() != QLatin1String("pre") || codeClassOf(next) != block.codeClass)
        return false;
    const QString content = next.textContent();
    const QStringList lines = CodeBlockNode::splitLines(content, WidgetVisitor::defaultSplitRegExp());
    const qsizetype kept = block.lines.size() - 1;
    // A newer version with fewer lines cannot be an extension of this one.
    if (lines.size() < block.lines.size())
        return false;
    for (qsizetype i = 0; i < kept; ++i) {
        if (lines[i] != block.lines[i])
            return false;
    }
    if (!patch(block, lines, int(kept), int(lines.size()), waits))
        return false;
    if (block.copyButton)
        block.copyButton->code = content;
    return true;
}

bool CodeBlockPatcher::restyle(Block &block, const QSet<QString> &arrived, RenderWaits &waits) const
{
    // Runs of neighbouring lines go together: a whole block arrives at once.
    int from = -1;
    // The loop runs one past the end so that a run reaching the last line is still flushed.
    for (int i = 0; i <= int(block.lines.size()); ++i) {
        // Blank lines never count, so they split runs; a line counts when the key of its source
        // and language is in `arrived`.
        const bool hit =
            i < block.lines.size() && !block.lines[i].trimmed().isEmpty() &&
            arrived.contains(RenderWaits::codeKey(CodeBlockNode::lineSource(block.lines[i]), block.language));
        if (hit && from < 0)
            from = i;
        if (!hit && from >= 0) {
            if (!patch(block, block.lines, from, i, waits))
                return false;
            from = -1;
        }
    }
    // Keys leave `waits` only after every run has been patched; a failed run returns first and
    // keeps them.
    for (const QString &key : arrived)
        waits.remove(key);
    return true;
}

bool CodeBlockPatcher::patch(Block &block, const QStringList &lines, int from, int to, RenderWaits &waits) const
{
    // An empty range needs no work and counts as success.
    if (from >= to)
        return true;
    // The lines are built on their own, behind a lead line, in a document never laid out.
    const QString code =
        kLeadLine + QLatin1Char('\n') + lines.mid(from, to - from).join(QLatin1Char('\n')) + QLatin1Char('\n');
    MarkdownNode::Attributes attributes;
    if (!block.codeClass.isEmpty())
        attributes.push_back({QStringLiteral("class"), block.codeClass});
    const MarkdownNode pre =
        MarkdownNode::element(QStringLiteral("pre"), {},
                              {MarkdownNode::element(QStringLiteral("code"), attributes, {MarkdownNode::text(code)})});
    QTextDocument scratch;
    // The scope sends waits noted during the scratch build to `noted` instead of the caller's set.
    RenderWaits noted;
    {
        RenderWaits::Scope scope(&noted);
        MarkdownDocumentBuilder(&scratch, m_theme).build(m_generator.buildBlocks({pre}, m_config));
    }
    std::vector<QTextBlock> built;
    for (QTextBlock b = scratch.begin(); b.isValid(); b = b.next()) {
        if (isCodeLine(b))
            built.push_back(b);
    }
    // Trimming may have eaten blank lines at the end: then the lines do not line up.
    if (built.size() != size_t(to - from + 1))
        return false;
    // The lead line's own wait is dropped so nobody waits on it; the rest join the caller's waits.
    noted.remove(RenderWaits::codeKey(kLeadLine, block.language));
    waits.unite(noted);

    const int shown = int(block.lines.size());
    QTextCursor cursor(m_document);
    // One edit block makes the whole patch a single undo step.
    cursor.beginEditBlock();
    for (int i = from; i < to; ++i) {
        // The + 1 skips the lead line's block.
        const QTextBlock &source = built[size_t(i - from + 1)];
        if (i < shown) {
            const QTextBlock target = m_document->findBlockByNumber(block.firstLineBlock + i);
            copyLine(cursor, source, target.position(), target.length() - 1);
        } else {
            const QTextBlock previous = m_document->findBlockByNumber(block.firstLineBlock + i - 1);
            cursor.setPosition(previous.position() + previous.length() - 1);
            // The new block takes the source's block format, code-line property included, so a
            // later inspect finds it.
            cursor.insertBlock(source.blockFormat(), source.charFormat());
            copyLine(cursor, source, cursor.position(), 0);
        }
    }
    cursor.endEditBlock();
    // restyle passes block.lines itself, so this copy is needed only when grow brings new lines.
    if (&lines != &block.lines)
        block.lines = lines;
    return true;
}
