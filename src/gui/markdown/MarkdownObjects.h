#pragma once

#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <memory>

struct EmbeddedView;

// Draws the small views that sit in the text flow of a message document: list markers,
// check boxes and images. Each object character carries its view in a format property.
class MarkdownObjects : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;
    static constexpr int kViewProperty = QTextFormat::UserProperty + 1;
    static constexpr int kCopyTextProperty = QTextFormat::UserProperty + 2;
    // Block properties: keep an empty block's height (blank code lines, rules).
    static constexpr int kKeepEmptyProperty = QTextFormat::UserProperty + 3;
    static constexpr int kCodeLineProperty = QTextFormat::UserProperty + 4;
    // Character properties of a formula shown as its source while its picture is on its
    // way: its wait key with a number unique in its block ("key#n"), and the object format
    // that takes its place.
    static constexpr int kPendingFormulaProperty = QTextFormat::UserProperty + 5;
    static constexpr int kPendingObjectProperty = QTextFormat::UserProperty + 6;

    // The character format of an object showing `view`, based on `format`.
    static QTextCharFormat objectFormat(const std::shared_ptr<EmbeddedView> &view, QTextCharFormat format);

    explicit MarkdownObjects(QObject *parent = nullptr);

    // Whether remote images of this message may be fetched: not while its reply streams.
    void setMayFetch(bool mayFetch) { m_mayFetch = mayFetch; }
    bool mayFetch() const { return m_mayFetch; }

    // The text of the placeholder of a remote image not loaded yet.
    static QString placeholderText(const QString &host);

    static std::shared_ptr<EmbeddedView> viewOf(const QTextFormat &format);

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

private:
    bool m_mayFetch = true;
};

Q_DECLARE_METATYPE(std::shared_ptr<EmbeddedView>)
