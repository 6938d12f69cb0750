/*
 * Declares the element nodes for block-level markdown. Most nodes keep a reference to their
 * section of the markdown config, which must outlive them. The style() overrides decide what
 * children inherit through parentStyle(): headings and paragraphs merge their config with the
 * inherited style, table cells pass it through unchanged, and the list, table, row and header-cell
 * nodes return nothing.
 */
#pragma once

#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/SpanNode.h"

class WidgetVisitor;

class HeadingNode : public ElementNode
{
public:
    HeadingNode(const HeadingConfig &config, WidgetVisitor &)
        : m_config(config)
    {
    }
    std::optional<TextStyle> style() const override { return TextStyle::merge(m_config.style(), parentStyle()); }
    InlineSpan build() override;
    // The level is the tag after its first character: "h2" gives 2, and a remainder that is not a
    // number gives 0.
    int level() const { return m_config.tag().mid(1).toInt(); }

private:
    // Held by reference, so the config must outlive the node.
    const HeadingConfig &m_config;
};

class ParagraphNode : public ElementNode
{
public:
    explicit ParagraphNode(const PConfig &config)
        : m_config(config)
    {
    }
    // Paragraph config is merged with the inherited style, so text in a paragraph picks up both.
    std::optional<TextStyle> style() const override { return TextStyle::merge(m_config.textStyle(), parentStyle()); }

private:
    const PConfig &m_config;
};

class UlOrOLNode : public ElementNode
{
public:
    UlOrOLNode(const QString &tag, const MarkdownNode::Attributes &attributes, const ListConfig &config,
               WidgetVisitor &);
    // A list adds no style, so its items see nothing from it through parentStyle().
    std::optional<TextStyle> style() const override { return std::nullopt; }
    void accept(std::unique_ptr<SpanNode> node) override;
    InlineSpan build() override;
    const QString &tag() const { return m_tag; }
    // This is the zero-based index the next accepted item will receive, not the raw "start"
    // attribute.
    int start() const { return m_start; }

private:
    QString m_tag;
    MarkdownNode::Attributes m_attributes;
    const ListConfig &m_config;
    // Zero-based index for the next ListNode child; the constructor sets it and accept advances
    // it.
    int m_start = 0;
};

class ListNode : public ElementNode
{
public:
    ListNode(const MarkdownConfig &config, WidgetVisitor &)
        : m_config(config)
    {
    }
    std::optional<TextStyle> style() const override { return std::nullopt; }
    InlineSpan build() override;

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    int depth() const;
    bool isOrdered() const;
    bool isCheckbox() const;

private:
    const MarkdownConfig &m_config;
    // Zero-based position in the list, set by the parent's accept; an item added any other way
    // keeps 0 and shows "1." when ordered.
    int m_index = 0;
};

// The marker of a list item that is no task item.
InlineSpan getDefaultMarker(bool isOrdered, int depth, std::optional<QColor> color, int index,
                            const MarkdownConfig &config, qreal markerOffset);

class THeadNode;
class TBodyNode;

class TableNode : public ElementNode
{
public:
    explicit TableNode(const MarkdownConfig &config)
        : m_config(config)
    {
    }
    // A table adds no style; THeadNode and TBodyNode supply their own defaults instead.
    std::optional<TextStyle> style() const override { return std::nullopt; }
    InlineSpan build() override;

private:
    const MarkdownConfig &m_config;
};

class THeadNode : public ElementNode
{
public:
    THeadNode(const MarkdownConfig &config, WidgetVisitor &)
        : m_config(config)
    {
    }
    std::optional<TextStyle> style() const override;
    // The number of cells of the first row.
    int cellCount() const;
    std::vector<TableView::Row> rows();

private:
    const MarkdownConfig &m_config;
};

class TBodyNode : public ElementNode
{
public:
    TBodyNode(const MarkdownConfig &config, WidgetVisitor &)
        : m_config(config)
    {
    }
    std::optional<TextStyle> style() const override;
    // Rows of exactly `columns` cells; missing cells are empty.
    std::vector<TableView::Row> rows(int columns);

private:
    const MarkdownConfig &m_config;
};

class TrNode : public ElementNode
{
public:
    // Rows add no style, so cells inherit straight from the head or body.
    std::optional<TextStyle> style() const override { return std::nullopt; }
};

class ThNode : public ElementNode
{
public:
    std::optional<TextStyle> style() const override { return std::nullopt; }
};

class TdNode : public ElementNode
{
public:
    TdNode(const MarkdownNode::Attributes &attributes, WidgetVisitor &)
        : m_attributes(attributes)
    {
    }
    // Cells pass the inherited style through unchanged.
    std::optional<TextStyle> style() const override { return parentStyle(); }
    InlineSpan build() override;

private:
    // Copied; build reads only the "align" entry.
    MarkdownNode::Attributes m_attributes;
};

class BlockquoteNode : public ElementNode
{
public:
    BlockquoteNode(const BlockquoteConfig &config, WidgetVisitor &)
        : m_config(config)
    {
    }
    std::optional<TextStyle> style() const override;
    InlineSpan build() override;

private:
    const BlockquoteConfig &m_config;
};

// Derives from SpanNode rather than ElementNode; its build uses only the configured height and
// colour.
class HrNode : public SpanNode
{
public:
    explicit HrNode(const HrConfig &config)
        : m_config(config)
    {
    }
    InlineSpan build() override;

private:
    const HrConfig &m_config;
};
