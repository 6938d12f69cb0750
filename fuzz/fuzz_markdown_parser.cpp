// Feeds arbitrary bytes to the Markdown parser adapter and checks the tree it returns.
#include "core/markdown/MarkdownParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Every element has a tag, formulas carry their attributes, no text is empty.
void check(const MarkdownNode &node, int depth)
{
    if (depth > MarkdownParser::kMaxDepth + 2)
        std::abort();
    if (node.isText()) {
        if (node.textValue().isEmpty())
            std::abort();
        return;
    }
    if (node.tag().isEmpty())
        std::abort();
    if (node.tag() == QLatin1String("latex") &&
        (!node.hasAttribute(QStringLiteral("content")) || !node.hasAttribute(QStringLiteral("isInline"))))
        std::abort();
    for (const auto &child : node.children())
        check(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    MarkdownParser::Options options;
    options.latex = size % 7 != 0;
    const auto nodes = MarkdownParser::parse(text, options);
    for (const auto &node : nodes)
        check(node, 1);
    const QByteArray json = MarkdownParser::toJson(nodes, false);
    if (json.isEmpty())
        std::abort();
    return 0;
}
