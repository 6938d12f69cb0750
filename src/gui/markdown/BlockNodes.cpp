/*
 * Builds the embedded views for block-level markdown nodes. Each build() turns the children's
 * spans into a view object (heading, list, list item, table, aligned cell, quote, rule) wrapped by
 * InlineSpan::embedded. Styles flow downward: nodes read parentStyle() for colour, font size and
 * line height, and some override style() to shape what their children inherit. List numbering is
 * set while the tree is assembled, as UlOrOLNode::accept hands each ListNode child its index.
 * TableNode takes the column count from the head and has every body row padded or cut to it.
 */
#include "gui/markdown/BlockNodes.h"

#include "gui/markdown/InlineNodes.h"
#include "gui/markdown/WidgetVisitor.h"

InlineSpan HeadingNode::build()
{
    // Without a configured divider the heading adds no view of its own and returns its children's
    // spans unwrapped.
    const auto divider = m_config.divider();
    if (!divider)
        return childrenSpan();
    auto view = std::make_shared<HeadingView>();
    view->padding = m_config.padding();
    view->content = childrenSpan();
    const auto parent = parentStyle();
    // The divider copy gets the inherited colour when there is one, std::nullopt otherwise.
    view->divider = divider->copy(parent ? parent->color : std::nullopt);
    if (const auto s = style())
        view->lineHeight = s->lineHeight;
    return InlineSpan::embedded(view);
}

UlOrOLNode::UlOrOLNode(const QString &tag, const MarkdownNode::Attributes &attributes, const ListConfig &config,
                       WidgetVisitor &)
    : m_tag(tag)
    , m_attributes(attributes)
    , m_config(config)
{
    // Numbering defaults to 1; a "start" attribute that parses as an integer after trimming
    // overrides it, an unparsable one is ignored, and the last valid one wins.
    int start = 1;
    for (const auto &[name, value] : attributes) {
        if (name == QLatin1String("start")) {
            bool ok = false;
            const int parsed = value.trimmed().toInt(&ok);
            if (ok)
                start = parsed;
        }
    }
    // Kept zero-based because getDefaultMarker prints index + 1: start="3" gives m_start 2, and
    // the first item reads "3.".
    m_start = start - 1;
}

void UlOrOLNode::accept(std::unique_ptr<SpanNode> node)
{
    // The cast happens before the move, since `node` is empty once ElementNode::accept owns it.
    // Only ListNode children take a number and advance the counter.
    auto *item = dynamic_cast<ListNode *>(node.get());
    ElementNode::accept(std::move(node));
    if (item)
        item->setIndex(m_start++);
}

InlineSpan UlOrOLNode::build()
{
    auto view = std::make_shared<ListView>();
    // A list that has a parent node gets 4 px above it; a top-level one gets none.
    view->topPadding = parent() ? 4 : 0;
    for (const auto &child : m_children)
        view->items.push_back(child->build());
    return InlineSpan::embedded(view);
}

int ListNode::depth() const
{
    int depth = 0;
    // Counting starts at the grandparent, because the direct parent is the item's own list. An
    // item of a ul nested in an outer ul's item: skip the inner ul, pass the outer li, count the
    // outer ul, so depth is 1.
    const ElementNode *above = parent() ? parent()->parent() : nullptr;
    for (; above; above = above->parent()) {
        if (const auto *list = dynamic_cast<const UlOrOLNode *>(above)) {
            // UlOrOLNode ancestors count only when their tag is "ul" or "ol".
            if (list->tag() == QLatin1String("ul") || list->tag() == QLatin1String("ol"))
                ++depth;
        }
    }
    return depth;
}

bool ListNode::isOrdered() const
{
    const auto *list = dynamic_cast<const UlOrOLNode *>(parent());
    return list && list->tag() == QLatin1String("ol");
}

bool ListNode::isCheckbox() const
{
    // A task item is one whose first child is an InputNode; that child becomes the marker.
    return !m_children.empty() && dynamic_cast<const InputNode *>(m_children.front().get());
}

InlineSpan ListNode::build()
{
    const auto parent = parentStyle();
    const TextStyle &p = m_config.p().textStyle();
    // Inherited size and line height come first, then the paragraph config, then 16 and 1.2; the
    // bullet offset is half a line, e.g. 16 * 1.2 / 2 = 9.6.
    const qreal fontSize = parent && parent->fontSize ? *parent->fontSize : p.fontSize.value_or(16);
    const qreal lineHeight = parent && parent->lineHeight ? *parent->lineHeight : p.lineHeight.value_or(1.2);

    auto view = std::make_shared<ListItemView>();
    view->markerWidth = m_config.li().marginLeft();
    view->bottomPadding = m_config.li().marginBottom();
    size_t first = 0;
    if (isCheckbox()) {
        // The checkbox becomes the marker, and the content loop starts at 1 so it is not shown
        // twice.
        view->marker = m_children.front()->build();
        first = 1;
    } else {
        view->marker = getDefaultMarker(isOrdered(), depth(), parent ? parent->color : std::nullopt, m_index, m_config,
                                        fontSize * lineHeight / 2);
    }
    for (size_t i = first; i < m_children.size(); ++i) {
        SpanNode *child = m_children[i].get();
        // The first content child never gets a leading newline.
        if (i > first) {
            // A nested list starts on a new line; so does a further paragraph of a loose item.
            const bool nestedList = dynamic_cast<UlOrOLNode *>(child);
            const bool nextParagraph =
                dynamic_cast<ParagraphNode *>(child) && dynamic_cast<ParagraphNode *>(m_children[i - 1].get());
            if (nestedList || nextParagraph)
                view->content.push_back(InlineSpan::textSpan(QStringLiteral("\n")));
        }
        view->content.push_back(child->build());
    }
    return InlineSpan::embedded(view);
}

InlineSpan getDefaultMarker(bool isOrdered, int depth, std::optional<QColor> color, int index,
                            const MarkdownConfig &config, qreal markerOffset)
{
    auto marker = std::make_shared<MarkerView>();
    marker->width = config.li().marginLeft();
    marker->color = color;
    marker->style = config.p().textStyle();
    if (isOrdered) {
        marker->ordered = true;
        // Ordered markers show the one-based number and a dot: index 0 gives "1.".
        marker->text = QString::number(index + 1) + QLatin1Char('.');
    } else {
        // Bullets sit 3 px above the half-line offset, and their shape cycles with depth: 0 filled
        // circle, 1 outline, 2 filled square, 3 a filled circle again.
        marker->offset = markerOffset - 3;
        switch (depth % 3) {
        case 0:
            marker->shape = MarkerView::Shape::FilledCircle;
            break;
        case 1:
            marker->shape = MarkerView::Shape::CircleOutline;
            break;
        default:
            marker->shape = MarkerView::Shape::FilledSquare;
            break;
        }
    }
    return InlineSpan::embedded(marker);
}

InlineSpan TableNode::build()
{
    auto view = std::make_shared<TableView>();
    view->headPadding = m_config.table().headPadding();
    view->bodyPadding = m_config.table().bodyPadding();
    // The column count is set by a head and applies to every body that comes after it.
    int columns = 0;
    for (const auto &child : m_children) {
        if (auto *head = dynamic_cast<THeadNode *>(child.get())) {
            columns = head->cellCount();
            for (auto &row : head->rows())
                view->rows.push_back(std::move(row));
        } else if (auto *body = dynamic_cast<TBodyNode *>(child.get())) {
            // Body rows are built against that count, so each has exactly `columns` cells.
            for (auto &row : body->rows(columns))
                view->rows.push_back(std::move(row));
        }
    }
    view->columns = columns;
    // The border takes the inherited text colour when there is one.
    if (const auto parent = parentStyle())
        view->borderColor = parent->color;
    return InlineSpan::embedded(view);
}

std::optional<TextStyle> THeadNode::style() const
{
    // An inherited style replaces the default entirely; only without one do header cells use the
    // paragraph style at weight 700.
    if (const auto parent = parentStyle())
        return parent;
    TextStyle s = m_config.p().textStyle();
    s.fontWeight = 700;
    return s;
}

int THeadNode::cellCount() const
{
    for (const auto &child : m_children) {
        // Only the first TrNode counts, and other children are skipped; a head with no rows gives
        // 0.
        if (const auto *row = dynamic_cast<const TrNode *>(child.get()))
            return static_cast<int>(row->children().size());
    }
    return 0;
}

std::vector<TableView::Row> THeadNode::rows()
{
    std::vector<TableView::Row> rows;
    for (const auto &child : m_children) {
        auto *tr = dynamic_cast<TrNode *>(child.get());
        if (!tr)
            continue;
        TableView::Row row;
        row.header = true;
        for (const auto &cell : tr->children())
            row.cells.push_back({cell->build(), true});
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<TextStyle> TBodyNode::style() const
{
    if (const auto parent = parentStyle())
        return parent;
    return m_config.p().textStyle();
}

std::vector<TableView::Row> TBodyNode::rows(int columns)
{
    std::vector<TableView::Row> rows;
    for (const auto &child : m_children) {
        auto *tr = dynamic_cast<TrNode *>(child.get());
        if (!tr)
            continue;
        TableView::Row row;
        const auto &cells = tr->children();
        // Extra cells past `columns` are dropped and short rows are padded with empty spans
        // flagged false: with 3 columns, a 2-cell row gives two built cells and one empty one.
        for (int i = 0; i < columns; ++i) {
            if (i < static_cast<int>(cells.size()))
                row.cells.push_back({cells[i]->build(), true});
            else
                row.cells.push_back({InlineSpan(), false});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

InlineSpan TdNode::build()
{
    QString align;
    // If "align" occurs more than once, the last value wins.
    for (const auto &[name, value] : m_attributes)
        if (name == QLatin1String("align"))
            align = value;
    Qt::Alignment alignment;
    // Matched by substring in the order left, center, right; with no match the cell returns its
    // children's spans unwrapped.
    if (align.contains(QLatin1String("left")))
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    else if (align.contains(QLatin1String("center")))
        alignment = Qt::AlignCenter;
    else if (align.contains(QLatin1String("right")))
        alignment = Qt::AlignRight | Qt::AlignVCenter;
    else
        return childrenSpan();
    auto view = std::make_shared<AlignView>();
    view->alignment = alignment;
    view->content = childrenSpan();
    return InlineSpan::embedded(view);
}

std::optional<TextStyle> BlockquoteNode::style() const
{
    TextStyle s;
    // The quote's text colour from config, merged with the inherited style for its children.
    s.color = m_config.textColor();
    return TextStyle::merge(s, parentStyle());
}

InlineSpan BlockquoteNode::build()
{
    auto view = std::make_shared<QuoteView>();
    view->sideColor = m_config.sideColor();
    view->sideWidth = m_config.sideWidth();
    view->padding = m_config.padding();
    view->margin = m_config.margin();
    view->content = childrenSpan();
    return InlineSpan::embedded(view);
}

InlineSpan HrNode::build()
{
    auto view = std::make_shared<HrView>();
    view->height = m_config.height();
    view->color = m_config.color();
    return InlineSpan::embedded(view);
}
