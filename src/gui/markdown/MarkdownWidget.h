#pragma once

#include "MarkdownConfig.h"
#include "MarkdownGenerator.h"

#include <QTextBrowser>
#include <QUrl>

#include <functional>

class MarkdownObjects;

// The Markdown view of one message: one read-only, selectable document built from the
// span tree, as tall as its content at the width it is given (no scroll bars of its own).
// Copying yields the text as a reader sees it.
class MarkdownWidget : public QTextBrowser
{
    Q_OBJECT

public:
    explicit MarkdownWidget(const QString &content = QString(), MarkdownConfig config = MarkdownConfig(),
                            MarkdownGenerator generator = MarkdownGenerator(), QWidget *parent = nullptr);
    ~MarkdownWidget() override;

    // Rebuilds the whole document from the new text.
    void setContent(const QString &content);
    const QString &content() const { return m_content; }
    const MarkdownConfig &config() const { return m_config; }
    const MarkdownGenerator &generator() const { return m_generator; }
    // The number of top-level blocks of the last build.
    int blockCount() const { return m_blockCount; }

    // The selected text as a reader sees it (what copying puts on the clipboard).
    QString selectedText() const;
    // The whole text as a reader sees it.
    QString plainText() const;

    // Lays the document out at `width` and returns its height.
    int documentHeightForWidth(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Opens link targets; the default opens them in the system browser. Tests replace it.
    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpener(UrlOpener opener);

signals:
    void linkOpened(const QUrl &url);
    void imageViewerOpened();

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuild();
    void onAnchorClicked(const QUrl &url);
    void onImageChanged(const QString &key);
    void updateHeight();

    QString m_content;
    MarkdownConfig m_config;
    MarkdownGenerator m_generator;
    MarkdownObjects *m_objects = nullptr;
    QStringList m_imageKeys;
    int m_blockCount = 0;
    QPoint m_pressPosition;
};
