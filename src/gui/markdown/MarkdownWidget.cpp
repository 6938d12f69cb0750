#include "MarkdownWidget.h"

#include "EmbeddedView.h"
#include "ImageViewer.h"
#include "MarkdownDocumentBuilder.h"
#include "MarkdownImageLoader.h"
#include "MarkdownObjects.h"
#include "MarkdownTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

namespace {

MarkdownWidget::UrlOpener &urlOpener()
{
    static MarkdownWidget::UrlOpener opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return opener;
}

} // namespace

MarkdownWidget::MarkdownWidget(const QString &content, MarkdownConfig config, MarkdownGenerator generator, QWidget *parent)
    : QTextBrowser(parent), m_content(content), m_config(std::move(config)), m_generator(std::move(generator)),
      m_objects(new MarkdownObjects(this))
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
    connect(&MarkdownImageLoader::instance(), &MarkdownImageLoader::imageChanged, this, &MarkdownWidget::onImageChanged);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { updateHeight(); });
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
    rebuild();
}

void MarkdownWidget::rebuild()
{
    QTextDocument *doc = document();
    doc->clear();
    // The handler survives clear(), but a fresh layout may have been made.
    doc->documentLayout()->registerHandler(MarkdownObjects::kObjectType, m_objects);
    QFont font = this->font();
    font.setPixelSize(16);
    doc->setDefaultFont(font);

    const std::vector<MarkdownBlock> blocks = m_generator.buildWidgets(m_content, m_config);
    m_blockCount = static_cast<int>(blocks.size());
    MarkdownDocumentBuilder::Theme theme;
    theme.text = palette().color(QPalette::Text);
    theme.dark = MarkdownTheme::isDark(palette());
    MarkdownDocumentBuilder(doc, theme).build(blocks);

    m_imageKeys.clear();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() != MarkdownObjects::kObjectType)
                continue;
            const auto view = MarkdownObjects::viewOf(format);
            if (view && view->kind() == EmbeddedView::Kind::Image)
                m_imageKeys << MarkdownImageLoader::keyOf(static_cast<const ImageView &>(*view));
        }
    }
    updateHeight();
}

void MarkdownWidget::onImageChanged(const QString &key)
{
    if (!m_imageKeys.contains(key))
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
    document()->setTextWidth(viewport()->width());
    updateHeight();
    verticalScrollBar()->setValue(0);
}

void MarkdownWidget::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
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
    const QPoint point = event->position().toPoint() + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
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
    if (!view || view->kind() != EmbeddedView::Kind::Image)
        return;
    const auto &image = static_cast<const ImageView &>(*view);
    const auto entry = MarkdownImageLoader::instance().request(image);
    if (!image.opensViewer || entry.state != MarkdownImageLoader::State::Loaded)
        return;
    ImageViewer::show(window(), entry.image);
    emit imageViewerOpened();
}
