#include "gui/markdown/MarkdownWidget.h"

#include "gui/markdown/CodeBlockPatcher.h"
#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/ImageViewer.h"
#include "gui/markdown/LinkPolicy.h"
#include "gui/markdown/MarkdownDocumentBuilder.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/MarkdownObjects.h"
#include "gui/markdown/MarkdownTheme.h"

#include "core/i18n/TranslationController.h"
#include "gui/markdown/EngineRenderers.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

constexpr int kFrameMs = 16;
constexpr int kLongestFrameMs = 250;

MarkdownWidget::UrlOpener &urlOpener()
{
    static MarkdownWidget::UrlOpener opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

void askInMessageBox(QWidget *parent, const QUrl &url, std::function<void(bool)> answer)
{
    auto *box = new QMessageBox(QMessageBox::Question, trText(QStringLiteral("markdown.link.confirm_title")),
                                trText(QStringLiteral("markdown.link.confirm_message"),
                                       {{QStringLiteral("target"), LinkPolicy::displayTarget(url)}}),
                                QMessageBox::Open | QMessageBox::Cancel, parent ? parent->window() : nullptr);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(trText(QStringLiteral("markdown.link.confirm_title")));
    QObject::connect(box, &QMessageBox::finished, box,
                     [answer = std::move(answer)](int result) { answer(result == QMessageBox::Open); });
    box->open();
}

MarkdownWidget::LinkConfirmer &linkConfirmer()
{
    static MarkdownWidget::LinkConfirmer confirmer = askInMessageBox;
    return confirmer;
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
    // A reply that grows repaints its new part, not all of itself.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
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

    // The renderers installed here announce what arrives; the view redraws what waited.
    render::installEngineRenderers();
    connect(RenderArrivals::instance(), &RenderArrivals::arrived, this, &MarkdownWidget::onRenderReady);
    // One update per frame however fast pieces or renderings arrive.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(kFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { refresh(false); });
    m_pictureTimer.setSingleShot(true);
    connect(&m_pictureTimer, &QTimer::timeout, this, [this] { refresh(false); });
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setInterval(150);
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        m_swapAll = true;
        if (!m_frameTimer.isActive())
            m_frameTimer.start();
    });
    rebuild();
}

MarkdownWidget::~MarkdownWidget() = default;

void MarkdownWidget::setUrlOpener(UrlOpener opener)
{
    urlOpener() = opener ? std::move(opener) : [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

void MarkdownWidget::setLinkConfirmer(LinkConfirmer confirmer)
{
    linkConfirmer() = confirmer ? std::move(confirmer) : LinkConfirmer(askInMessageBox);
}

void MarkdownWidget::setContent(const QString &content)
{
    m_content = content;
    refresh(false);
    setStreaming(false);
}

void MarkdownWidget::streamContent(const QString &content)
{
    setStreaming(true);
    m_content = content;
    if (!m_frameTimer.isActive())
        m_frameTimer.start();
}

void MarkdownWidget::setStreaming(bool streaming)
{
    if (m_streaming == streaming)
        return;
    m_streaming = streaming;
    m_objects->setMayFetch(!streaming);
    if (streaming)
        return;
    // The reply has ended: its images of allowed hosts may load now.
    flush();
    if (std::any_of(m_blockImages.begin(), m_blockImages.end(),
                    [](const QStringList &keys) { return !keys.isEmpty(); })) {
        document()->markContentsDirty(0, document()->characterCount());
        updateHeight();
        viewport()->update();
    }
}

void MarkdownWidget::flush()
{
    if (updatePending())
        refresh(false);
}

void MarkdownWidget::rebuild()
{
    refresh(true);
}

int MarkdownWidget::countPendingRenders() const
{
    qsizetype count = 0;
    for (const RenderWaits &waits : m_blockWaits)
        count += waits.size();
    return int(count);
}

void MarkdownWidget::refresh(bool full)
{
    m_frameTimer.stop();
    m_pictureTimer.stop();
    // Updates of a large document come less often, so that whatever arrives (pieces or
    // renderings) keeps the UI thread's share bounded and the total cost linear.
    QElapsedTimer spent;
    spent.start();
    const auto throttle = qScopeGuard(
        [&] { m_frameTimer.setInterval(int(std::clamp<qint64>(spent.elapsed() * 4, kFrameMs, kLongestFrameMs))); });
    // The height is set once at the end, not after every block.
    const QScopedValueRollback refreshing(m_refreshing, true);
    // Waits change only here; asked after every arrival, the count is kept.
    const auto recount = qScopeGuard([this] { m_pendingRenders = countPendingRenders(); });
    QTextDocument *doc = document();
    // Renderings that arrive leave the text as it was: no need to parse and compare again.
    const bool sameText = !full && m_content.size() == m_parsedContent.size() && m_content == m_parsedContent;
    const size_t unchanged = sameText ? m_parse.nodes().size() : m_parse.update(m_content);
    m_parsedContent = m_content;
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
        if (sameText)
            keep = limit;
        while (keep < limit && nodes[keep] == m_nodes[keep])
            ++keep;
    }
    MarkdownDocumentBuilder::Theme theme;
    theme.text = palette().color(QPalette::Text);
    theme.dark = MarkdownTheme::isDark();
    const CodeBlockPatcher patcher(doc, m_generator, m_config, theme);
    if (!full)
        keep = patchInPlace(patcher, nodes, keep);
    // Batches held back stay for a later update unless their block is built again.
    m_arrived.erase(m_arrived.lower_bound(keep), m_arrived.end());
    m_swapAll = false;
    const bool structural = full || !sameText || keep < nodes.size();
    if (!structural && !m_patched) {
        // Only arrivals held back for a later batch: nothing to lay out or paint.
        m_lastRebuilt = 0;
        if (!m_arrived.empty() && !m_quietTimer.isActive())
            m_quietTimer.start();
        return;
    }
    m_patched = false;
    if (keep == 0) {
        doc->clear();
        // The handler survives clear(), but a fresh layout may have been made.
        doc->documentLayout()->registerHandler(MarkdownObjects::kObjectType, m_objects);
        QFont font = this->font();
        font.setPixelSize(kTextPixelSize);
        doc->setDefaultFont(font);
        m_blockStarts.clear();
        m_blockImages.clear();
        m_blockWaits.clear();
        m_blockCode.clear();
        m_blockSwapped.clear();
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
        m_blockSwapped.resize(keep);
    }

    // One edit for every block built: Qt lays the document out once at its end, not after
    // each block is added.
    QTextCursor batch(doc);
    batch.beginEditBlock();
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
        m_blockSwapped.push_back(0);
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
    batch.endEditBlock();
    m_lastRebuilt = int(nodes.size() - keep);
    m_nodes.resize(keep);
    m_nodes.insert(m_nodes.end(), nodes.begin() + qsizetype(keep), nodes.end());
    m_blockCount = int(m_nodes.size());
    m_dirtyFrom = std::numeric_limits<size_t>::max();
    if (structural || m_reindex)
        indexWaits();
    m_reindex = false;
    if (!m_arrived.empty() && !m_quietTimer.isActive())
        m_quietTimer.start();
    updateHeight();
    // Qt repaints what the layout changed; only a new document is painted whole.
    if (keep == 0)
        viewport()->update();
    emit contentUpdated();
}

size_t MarkdownWidget::patchInPlace(const CodeBlockPatcher &patcher, const std::vector<MarkdownNode> &nodes,
                                    size_t keep)
{
    // Renderings that arrived are drawn where they are: code lines restyled, formulas
    // swapped in for their source. One edit for all of them: one layout pass, not one each.
    QTextCursor edit(document());
    edit.beginEditBlock();
    const auto endEdit = qScopeGuard([&] { edit.endEditBlock(); });
    for (auto it = m_arrived.begin(); it != m_arrived.end() && it->first < keep;) {
        const size_t index = it->first;
        const QSet<QString> keys = it->second;
        if (m_blockCode[index]) {
            it = m_arrived.erase(it);
            // Restyled lines may wait for other renderings now.
            m_patched = m_reindex = true;
            if (!patcher.restyle(*m_blockCode[index], keys, m_blockWaits[index]))
                return index;
            continue;
        }
        if (!swapDue(index, keys.size())) {
            ++it;
            continue;
        }
        it = m_arrived.erase(it);
        m_blockSwapped[index] += keys.size();
        m_patched = true;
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
    m_reindex = true;
    if (!patcher.grow(*m_blockCode[keep], nodes[keep], m_blockWaits[keep]))
        return keep;
    m_nodes[keep] = nodes[keep];
    return nodes.size();
}

bool MarkdownWidget::swapDue(size_t index, qsizetype arrived) const
{
    // Each swap lays the whole block out again: a block of many formulas takes them in a
    // few large batches (the first a sixteenth of it), so its swaps stay few.
    const qsizetype waiting = m_blockWaits[index].size();
    return m_swapAll || arrived >= waiting || arrived >= std::max(2 * m_blockSwapped[index] + 1, waiting / 16);
}

void MarkdownWidget::indexWaits()
{
    m_waitIndex.clear();
    for (size_t i = 0; i < m_blockWaits.size(); ++i)
        for (const QString &key : m_blockWaits[i].keys())
            m_waitIndex[key].push_back(i);
}

void MarkdownWidget::onRenderReady(const QString &key)
{
    const auto indexed = m_waitIndex.constFind(key);
    if (indexed == m_waitIndex.constEnd())
        return;
    bool wanted = false;
    for (const size_t i : indexed.value()) {
        if (i >= m_blockWaits.size() || i >= m_dirtyFrom)
            break;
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
    if (!wanted)
        return;
    // Batches held back are drawn once arrivals pause, not while they keep coming.
    if (RenderWaits::isMathKey(key))
        m_quietTimer.start();
    if (m_frameTimer.isActive())
        return;
    if (!RenderWaits::isMathKey(key)) {
        m_frameTimer.start();
        return;
    }
    // Pictures are swapped in batches: the more formulas still wait, the longer a batch
    // collects, so a reply of thousands costs a few dozen layouts, not one per formula.
    if (!m_pictureTimer.isActive())
        m_pictureTimer.start(int(std::clamp<qsizetype>(m_pendingRenders * 4, kFrameMs, kLongestFrameMs)));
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
    if (m_swallowAnchor)
        return;
    switch (LinkPolicy::actionFor(url)) {
    case LinkPolicy::Action::Ignore:
        return;
    case LinkPolicy::Action::Open:
        emit linkOpened(url);
        urlOpener()(url);
        return;
    case LinkPolicy::Action::Ask: {
        emit linkConfirmationRequested(url);
        QPointer<MarkdownWidget> guard(this);
        linkConfirmer()(this, url, [guard, url](bool open) {
            if (!open || !guard)
                return;
            emit guard->linkOpened(url);
            urlOpener()(url);
        });
        return;
    }
    }
}

void MarkdownWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    QTextBrowser::mousePressEvent(event);
}

void MarkdownWidget::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click =
        event->button() == Qt::LeftButton && (event->position().toPoint() - m_pressPosition).manhattanLength() <= 4;
    // A click on a remote image that waits for the user loads it, even inside a link.
    const auto clicked = click ? viewAt(event->position().toPoint()) : nullptr;
    if (clicked && clicked->kind() == EmbeddedView::Kind::Image) {
        const auto &image = static_cast<const ImageView &>(*clicked);
        if (image.remote &&
            MarkdownImageLoader::instance().request(image, !m_streaming).state == MarkdownImageLoader::State::Blocked) {
            {
                const QScopedValueRollback swallow(m_swallowAnchor, true);
                QTextBrowser::mouseReleaseEvent(event);
            }
            MarkdownImageLoader::instance().allowHost(image.host);
            emit remoteImagesAllowed(image.host);
            return;
        }
    }
    QTextBrowser::mouseReleaseEvent(event);
    if (!click)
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
    const auto entry = MarkdownImageLoader::instance().request(image, !m_streaming);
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

QString MarkdownWidget::toolTipAt(const QPoint &point) const
{
    const auto view = viewAt(point);
    if (view && view->kind() == EmbeddedView::Kind::CopyButton)
        return trText(QStringLiteral("markdown.code_wrapper.copyto_clipboard"));
    // The link's real target, whatever its text says.
    const QString href = anchorAt(point);
    if (!href.isEmpty() && LinkPolicy::actionFor(QUrl(href)) != LinkPolicy::Action::Ignore)
        return LinkPolicy::displayTarget(QUrl(href));
    if (view && view->kind() == EmbeddedView::Kind::Image) {
        const auto &image = static_cast<const ImageView &>(*view);
        if (image.remote)
            return LinkPolicy::displayTarget(QUrl(image.source));
    }
    return QString();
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
        const QString tip = toolTipAt(help->pos());
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
        QToolTip::hideText();
    }
    return QTextBrowser::viewportEvent(event);
}
