/*
 * A plain-text message field that sizes itself to its wrapped text and turns certain keys and
 * drops into signals. fitHeight runs on every text change and resize; it fixes the height to
 * wantedHeight and shows a scroll bar only at the cap. keyPressEvent checks the NewLine,
 * SendMessage and RecallQuestion shortcuts before normal editing. insertFromMimeData emits local
 * files, encoded pictures and raw pictures as signals and inserts only other content as text.
 */
#include "gui/workspace/ComposerEdit.h"

#include "gui/app/Shortcuts.h"
#include "gui/markdown/MarkdownWidget.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

ComposerEdit::ComposerEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("messageField"));
    // Tab moves focus instead of typing a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical policy is Fixed because fitHeight sets the height and the layout must not
    // stretch it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont text = font();
    text.setPixelSize(MarkdownWidget::kTextPixelSize);
    setFont(text);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerEdit::fitHeight);
    fitHeight();
}

int ComposerEdit::wantedHeight() const
{
    // The plain-text layout measures its document in visual (wrapped) lines.
    const int lines = std::max(1, int(document()->documentLayout()->documentSize().height()));
    const int lineHeight = fontMetrics().lineSpacing();
    const int chrome = 2 * frameWidth() + int(2 * document()->documentMargin()) + contentsMargins().top() +
                       contentsMargins().bottom() + 8;
    return std::clamp(lines * lineHeight + chrome, kMinHeight, kMaxHeight);
}

QSize ComposerEdit::sizeHint() const
{
    return QSize(QPlainTextEdit::sizeHint().width(), wantedHeight());
}

QSize ComposerEdit::minimumSizeHint() const
{
    return QSize(100, kMinHeight);
}

void ComposerEdit::fitHeight()
{
    const int height = wantedHeight();
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
    // Below the cap the field grows instead of scrolling; the scroll bar appears only once the
    // height reaches kMaxHeight.
    setVerticalScrollBarPolicy(height >= kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void ComposerEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // Wrapping changes with the width.
    fitHeight();
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    if (Shortcuts::matches(ShortcutAction::NewLine, event)) {
        // The newline is inserted at the cursor directly rather than through the base handler,
        // whatever key is bound to NewLine.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (Shortcuts::matches(ShortcutAction::SendMessage, event)) {
        emit sendRequested();
        event->accept();
        return;
    }
    // RecallQuestion works only in an empty field. Otherwise the key falls through to normal
    // editing.
    if (Shortcuts::matches(ShortcutAction::RecallQuestion, event) && document()->isEmpty()) {
        emit lastQuestionRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

namespace {

// The local files a drop or paste carries; empty when it carries anything else.
QStringList localFilesOf(const QMimeData *source)
{
    QStringList paths;
    if (!source->hasUrls())
        return paths;
    for (const QUrl &url : source->urls()) {
        // A single non-local URL empties the whole list, so a mixed drop attaches nothing and
        // falls through to the picture and text checks.
        if (!url.isLocalFile())
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

// The encoded picture formats a paste may carry, read as bytes so the header is checked
// before anything decodes them.
const char *const kPastedImageTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};

} // namespace

bool ComposerEdit::canInsertFromMimeData(const QMimeData *source) const
{
    // The field accepts whatever the base accepts, plus local files and pictures.
    return !localFilesOf(source).isEmpty() || source->hasImage() || QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerEdit::insertFromMimeData(const QMimeData *source)
{
    // The order matters: files come first, then the first listed encoded format present, then
    // decoded pixels, and plain text last.
    if (const QStringList files = localFilesOf(source); !files.isEmpty()) {
        emit filesAttached(files);
        return;
    }
    for (const char *type : kPastedImageTypes) {
        const QString mime = QString::fromLatin1(type);
        if (source->hasFormat(mime)) {
            // The name comes from the MIME subtype, so image/webp becomes pasted.webp.
            emit imageBytesAttached(QStringLiteral("pasted.") + mime.section(QLatin1Char('/'), 1), source->data(mime));
            return;
        }
    }
    if (source->hasImage()) {
        // Pixels are sent only when no listed encoded format came with them.
        emit imageAttached(qvariant_cast<QImage>(source->imageData()));
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}
