#include "MarkdownWidget.h"

#include "CodeBlockPatcher.h"
#include "CodeWrapper.h"
#include "EmbeddedView.h"
#include "ImageViewer.h"
#include "MarkdownDocumentBuilder.h"
#include "MarkdownImageLoader.h"
#include "MarkdownObjects.h"
#include "MarkdownTheme.h"

#include "controllers/TranslationController.h"
#include "render/EngineRenderers.h"
#include "render/RenderEngine.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

MarkdownWidget::UrlOpener &urlOpener()
{
    static MarkdownWidget::UrlOpener opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

MarkdownWidget::MarkdownWidget(const QString &content, MarkdownConfig config, MarkdownGenerator generator,
                               QWidget *parent)
    : QTextBrowser(parent)
    , m_content(content)
    , m_config(std::move(config))
    , m_generator(std::move(generator))
    , m_objects(new MarkdownObjects(this))
    , m_parse(m_generator.parseOptions())
{
    setObjectName(QStringLiteral("markdownWidget"));
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setFrameShape(QFrame::NoFrame);
    setCursorWidth(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    document()->documentLayout()->registerHandler(MarkdownObjects::kObjectType, m_objects);

    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownWidget::onAnchorClicked);
    connect(&MarkdownImageLoader::instance(), &MarkdownImageLoader::imageChanged, this,
            &MarkdownWidget::onImageChanged);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (!m_refreshing)
            updateHeight();
    });

    render::installEngineRenderers();
    auto *engine = render::RenderEngine::shared();
    connect(engine, &render::RenderEngine::mathReady, this,
            [this](const QString &tex, bool display) { onRenderReady(RenderWaits::mathKey(tex, display)); });
    connect(engine, &render::RenderEngine::highlightReady, this, [this](const QString &code, const QString &language) {
        onRenderReady(RenderWaits::codeKey(code, language));
    });
    // One update per frame however fast pieces or renderings arrive.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { refresh(false); });
    rebuild();
}

MarkdownWidget::~MarkdownWidget() = default;

void MarkdownWidget::setUrlOpener(UrlOpener opener)
{
    urlOpener() = opener ? std::move(opener) : [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

void MarkdownWidget::setContent(const QString &content)
{
    m_content = content;
    refresh(false);
}

void MarkdownWidget::streamContent(const QString &content)
{
    m_content = content;
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void MarkdownWidget::flush()
{
    if (m_frameTimer.isActive())
        refresh(false);
}

void MarkdownWidget::rebuild()
{
    refresh(true);
}

int MarkdownWidget::pendingRenders() const
{
    qsizetype count = 0;
    for (const RenderWaits &waits : m_blockWaits)
        count += waits.size();
    return int(count);
}

void MarkdownWidget::refresh(bool full)
{
    m_frameTimer.stop();
    // The height is set once at the end, not after every block.
    const QScopedValueRollback refreshing(m_refreshing, true);
    QTextDocument *doc = document();
    const size_t unchanged = m_parse.update(m_content);
    const std::vector<MarkdownNode> &nodes = m_parse.nodes();

    // The sealed prefix: leading blocks whose parse did not change and that wait for nothing
    // that has arrived since.
    size_t keep = 0;
    // Formulas, text and code frames take their colours from the application theme at build time.
    const QString style = styleKey();
    if (style != m_builtStyle)
        full = true;
    m_builtStyle = style;
    m_restylePending = false;
    if (!full) {
        const size_t limit = std::min({nodes.size(), m_nodes.size(), m_dirtyFrom});
        keep = std::min(unchanged, limit);
        while (keep < limit && nodes[keep] == m_nodes[keep])
            ++keep;
    }
    MarkdownDocumentBuilder::Theme theme;
    theme.text = palette().color(QPalette::Text);
    theme.dark = MarkdownTheme::isDark(palette());
    const CodeBlockPatcher patcher(doc, m_generator, m_config, theme);
    if (!full)
        keep = patchInPlace(patcher, nodes, keep);
    m_arrived.clear();
    if (keep == 0) {
        doc->clear();
        // The handler survives clear(), but a fresh layout may have been made.
        doc->documentLayout()->registerHandler(MarkdownObjects::kObjectType, m_objects);
        QFont font = this->font();
        font.setPixelSize(16);
        doc->setDefaultFont(font);
        m_blockStarts.clear();
        m_blockImages.clear();
        m_blockWaits.clear();
        m_blockCode.clear();
    } else if (keep < m_blockStarts.size()) {
        QTextCursor cursor(doc);
        cursor.setPosition(m_blockStarts[keep]);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(QTextCharFormat());
        m_blockStarts.resize(keep);
        m_blockImages.resize(keep);
        m_blockWaits.resize(keep);
        m_blockCode.resize(keep);
    }

    for (size_t i = keep; i < nodes.size(); ++i) {
        RenderWaits waits;
        {
            RenderWaits::Scope scope(&waits);
            const std::vector<MarkdownBlock> blocks = m_generator.buildBlocks({nodes[i]}, m_config);
            QTextCursor end(doc);
            end.movePosition(QTextCursor::End);
            if (end.block().length() > 1)
                end.insertBlock(QTextBlockFormat(), QTextCharFormat());
            m_blockStarts.push_back(end.block().position());
            MarkdownDocumentBuilder(doc, theme).build(blocks);
        }
        m_blockWaits.push_back(std::move(waits));
        m_blockCode.push_back(patcher.inspect(nodes[i], m_blockStarts.back()));
        QStringList images;
        for (QTextBlock block = doc->findBlock(m_blockStarts.back()); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.objectType() != MarkdownObjects::kObjectType)
                    continue;
                const auto view = MarkdownObjects::viewOf(format);
                if (view && view->kind() == EmbeddedView::Kind::Image)
                    images << MarkdownImageLoader::keyOf(static_cast<const ImageView &>(*view));
            }
        }
        m_blockImages.push_back(std::move(images));
    }
    m_lastRebuilt = int(nodes.size() - keep);
    m_nodes.resize(keep);
    m_nodes.insert(m_nodes.end(), nodes.begin() + qsizetype(keep), nodes.end());
    m_blockCount = int(m_nodes.size());
    m_dirtyFrom = std::numeric_limits<size_t>::max();
    updateHeight();
    viewport()->update();
    emit contentUpdated();
}

size_t MarkdownWidget::patchInPlace(const CodeBlockPatcher &patcher, const std::vector<MarkdownNode> &nodes,
                                    size_t keep)
{
    // Renderings that arrived are drawn where they are: code lines restyled, formulas
    // swapped in for their source.
    for (const auto &[index, keys] : m_arrived) {
        if (index >= keep)
            continue;
        if (m_blockCode[index]) {
            if (!patcher.restyle(*m_blockCode[index], keys, m_blockWaits[index]))
                return index;
            continue;
        }
        QTextDocument *doc = document();
        const int before = doc->characterCount();
        const int end = index + 1 < m_blockStarts.size() ? m_blockStarts[index + 1] : before;
        const QSet<QString> waiting = MarkdownDocumentBuilder::swapInFormulas(doc, m_blockStarts[index], end, keys);
        for (const QString &key : keys) {
            if (!waiting.contains(key))
                m_blockWaits[index].remove(key);
        }
        const int shift = doc->characterCount() - before;
        for (size_t i = index + 1; i < m_blockStarts.size(); ++i)
            m_blockStarts[i] += shift;
    }
    // A code block growing at the end of a stream takes only its new lines.
    if (nodes.empty() || keep != nodes.size() - 1 || m_nodes.size() != nodes.size() || !m_blockCode[keep])
        return keep;
    if (!patcher.grow(*m_blockCode[keep], nodes[keep], m_blockWaits[keep]))
        return keep;
    m_nodes[keep] = nodes[keep];
    return nodes.size();
}

void MarkdownWidget::onRenderReady(const QString &key)
{
    bool wanted = false;
    for (size_t i = 0; i < m_blockWaits.size() && i < m_dirtyFrom; ++i) {
        if (!m_blockWaits[i].contains(key))
            continue;
        wanted = true;
        if (m_blockCode[i] || RenderWaits::isMathKey(key)) {
            m_arrived[i].insert(key);
            continue;
        }
        m_dirtyFrom = i;
        break;
    }
    if (wanted && !m_frameTimer.isActive())
        m_frameTimer.start();
}

void MarkdownWidget::onImageChanged(const QString &key)
{
    if (std::none_of(m_blockImages.begin(), m_blockImages.end(),
                     [&](const QStringList &keys) { return keys.contains(key); }))
        return;
    document()->markContentsDirty(0, document()->characterCount());
    updateHeight();
    viewport()->update();
}

int MarkdownWidget::documentHeightForWidth(int width) const
{
    QTextDocument *doc = document();
    if (doc->textWidth() == width)
        return qCeil(doc->documentLayout()->documentSize().height());
    // Measure a copy, so the shown layout stays as it is.
    std::unique_ptr<QTextDocument> copy(doc->clone());
    copy->documentLayout()->registerHandler(MarkdownObjects::kObjectType, m_objects);
    copy->setTextWidth(width);
    return qCeil(copy->documentLayout()->documentSize().height());
}

int MarkdownWidget::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return documentHeightForWidth(qMax(1, width - m.left() - m.right())) + m.top() + m.bottom();
}

QSize MarkdownWidget::sizeHint() const
{
    const int width = qMax(1, this->width());
    return QSize(width, heightForWidth(width));
}

QSize MarkdownWidget::minimumSizeHint() const
{
    return QSize(0, heightForWidth(qMax(1, width())));
}

void MarkdownWidget::updateHeight()
{
    const int height = heightForWidth(qMax(1, width()));
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
    updateGeometry();
}

void MarkdownWidget::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // Setting the width lays the whole document out again, even when it is the same.
    if (document()->textWidth() != viewport()->width())
        document()->setTextWidth(viewport()->width());
    updateHeight();
    verticalScrollBar()->setValue(0);
}

void MarkdownWidget::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

QString MarkdownWidget::styleKey() const
{
    const bool dark = MarkdownTheme::isDark();
    const CodeWrapper::Look code = CodeWrapper::look(dark);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(dark)
        .arg(palette().color(QPalette::Text).rgba())
        .arg(code.headerFill.rgba())
        .arg(code.foreground.rgba());
}

void MarkdownWidget::restyle()
{
    // A theme switch reaches every message of a long chat at once: only those in sight are
    // rebuilt now, the others when they are next painted (their size does not change).
    if (styleKey() == m_builtStyle)
        return;
    if (visibleRegion().isEmpty()) {
        m_restylePending = true;
        return;
    }
    rebuild();
}

QString MarkdownWidget::selectedText() const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return QString();
    return MarkdownDocumentBuilder::plainText(document(), cursor.selectionStart(), cursor.selectionEnd());
}

QString MarkdownWidget::plainText() const
{
    return MarkdownDocumentBuilder::plainText(document(), 0, document()->characterCount());
}

QMimeData *MarkdownWidget::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedText());
    return data;
}

void MarkdownWidget::onAnchorClicked(const QUrl &url)
{
    // Keep the view where it is: QTextBrowser would otherwise try to navigate.
    if (url.toString() == QLatin1String("#") || url.isEmpty())
        return;
    emit linkOpened(url);
    urlOpener()(url);
}

void MarkdownWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    QTextBrowser::mousePressEvent(event);
}

void MarkdownWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QTextBrowser::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || (event->position().toPoint() - m_pressPosition).manhattanLength() > 4)
        return;
    const QPoint point =
        event->position().toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(point, Qt::ExactHit);
    if (position < 0)
        return;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    const QTextCharFormat format = cursor.charFormat();
    if (format.objectType() != MarkdownObjects::kObjectType || format.isAnchor())
        return;
    const auto view = MarkdownObjects::viewOf(format);
    if (view && view->kind() == EmbeddedView::Kind::CopyButton) {
        const QString code = static_cast<const CopyButtonView &>(*view).code;
        QGuiApplication::clipboard()->setText(code);
        emit codeCopied(code);
        return;
    }
    if (!view || view->kind() != EmbeddedView::Kind::Image)
        return;
    const auto &image = static_cast<const ImageView &>(*view);
    const auto entry = MarkdownImageLoader::instance().request(image);
    if (!image.opensViewer || entry.state != MarkdownImageLoader::State::Loaded)
        return;
    ImageViewer::show(window(), entry.image);
    emit imageViewerOpened();
}

std::shared_ptr<EmbeddedView> MarkdownWidget::viewAt(const QPoint &point) const
{
    const QPoint documentPoint = point + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(documentPoint, Qt::ExactHit);
    if (position < 0)
        return {};
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    const QTextCharFormat format = cursor.charFormat();
    if (format.objectType() != MarkdownObjects::kObjectType)
        return {};
    return MarkdownObjects::viewOf(format);
}

bool MarkdownWidget::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint && m_restylePending) {
        m_restylePending = false;
        if (styleKey() != m_builtStyle)
            rebuild();
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto view = viewAt(help->pos());
        if (view && view->kind() == EmbeddedView::Kind::CopyButton) {
            QToolTip::showText(help->globalPos(), trText(QStringLiteral("markdown.code_wrapper.copyto_clipboard")),
                               viewport());
            return true;
        }
    }
    return QTextBrowser::viewportEvent(event);
}
