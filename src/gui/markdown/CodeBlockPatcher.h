#pragma once

#include "gui/markdown/MarkdownDocumentBuilder.h"
#include "gui/markdown/RenderWaits.h"

#include "core/markdown/MarkdownNode.h"

#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

class MarkdownGenerator;
struct CopyButtonView;
struct MarkdownConfig;
class QTextDocument;

// Changes the lines of a top-level code block in place: lines a stream appended, and lines
// whose highlighting arrived. Rebuilding a block of 10,000 lines for each piece or each
// arrival would lay all of them out again every time.
class CodeBlockPatcher
{
public:
    // What a built code block needs for patching: its lines as shown, the highlighting
    // language, where its first line is in the document, and its copy button.
    struct Block
    {
        QStringList lines;
        QString codeClass;
        QString language;
        int firstLineBlock = -1;
        std::shared_ptr<CopyButtonView> copyButton;
    };

    CodeBlockPatcher(QTextDocument *document, const MarkdownGenerator &generator, const MarkdownConfig &config,
                     const MarkdownDocumentBuilder::Theme &theme);

    // The code block built from `node` at `startPosition`, or nothing when `node` is none.
    std::optional<Block> inspect(const MarkdownNode &node, int startPosition) const;

    // Takes `next` (the same block grown by a stream) when it only extends the last line or
    // adds lines; returns false when the block must be rebuilt.
    bool grow(Block &block, const MarkdownNode &next, RenderWaits &waits) const;

    // Redraws the lines whose highlighting is among `arrived`; returns false when the
    // block must be rebuilt.
    bool restyle(Block &block, const QSet<QString> &arrived, RenderWaits &waits) const;

private:
    bool patch(Block &block, const QStringList &lines, int from, int to, RenderWaits &waits) const;

    QTextDocument *m_document;
    const MarkdownGenerator &m_generator;
    const MarkdownConfig &m_config;
    MarkdownDocumentBuilder::Theme m_theme;
};
