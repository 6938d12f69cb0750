#pragma once

#include "CodeBlockPatcher.h"
#include "MarkdownConfig.h"
#include "MarkdownGenerator.h"
#include "RenderWaits.h"

#include "markdown/StreamingMarkdownParse.h"

#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct EmbeddedView;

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

    // Shows the new text at once. Top-level blocks that did not change are kept; the
    // document is rebuilt from the first changed one.
    void setContent(const QString &content);
    // The same for a streamed reply: updates are coalesced to one per frame.
    void streamContent(const QString &content);
    // Applies a pending streamed update now.
    void flush();
    bool updatePending() const { return m_frameTimer.isActive(); }
    // Rebuilds the whole document (what the kept blocks save on each piece).
    void rebuild();
    const QString &content() const { return m_content; }
    const MarkdownConfig &config() const { return m_config; }
    const MarkdownGenerator &generator() const { return m_generator; }
    // The number of top-level blocks of the last build.
    int blockCount() const { return m_blockCount; }
    // Blocks built (not kept) by the last update, and formulas or code lines shown as source
    // while their rendering is on its way.
    int lastRebuiltBlocks() const { return m_lastRebuilt; }
    int pendingRenders() const;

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
    void codeCopied(const QString &code);
    // After each update of the document (new text or a rendering that arrived).
    void contentUpdated();
    void imageViewerOpened();

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void refresh(bool full);
    QString styleKey() const;
    void restyle();
    void onRenderReady(const QString &key);
    // Draws renderings that arrived where they are and takes a grown last code block in
    // place; returns how many leading blocks stay.
    size_t patchInPlace(const CodeBlockPatcher &patcher, const std::vector<MarkdownNode> &nodes, size_t keep);
    std::shared_ptr<EmbeddedView> viewAt(const QPoint &point) const;
    void onAnchorClicked(const QUrl &url);
    void onImageChanged(const QString &key);
    void updateHeight();

    QString m_content;
    MarkdownConfig m_config;
    MarkdownGenerator m_generator;
    MarkdownObjects *m_objects = nullptr;
    StreamingMarkdownParse m_parse;
    // Per top-level block of the document: its parsed node, where it starts, the images
    // it shows and the renderings it waits for.
    std::vector<MarkdownNode> m_nodes;
    std::vector<int> m_blockStarts;
    std::vector<QStringList> m_blockImages;
    std::vector<RenderWaits> m_blockWaits;
    std::vector<std::optional<CodeBlockPatcher::Block>> m_blockCode;
    // Per block: the renderings it waits for that arrived since the last update.
    std::map<size_t, QSet<QString>> m_arrived;
    size_t m_dirtyFrom = 0;
    QTimer m_frameTimer;
    int m_blockCount = 0;
    int m_lastRebuilt = 0;
    // The theme colours of the last build, and whether a theme change waits for the next paint.
    QString m_builtStyle;
    bool m_restylePending = false;
    bool m_refreshing = false;
    QPoint m_pressPosition;
};
