#pragma once

#include "gui/markdown/CodeBlockPatcher.h"
#include "gui/markdown/MarkdownConfig.h"
#include "gui/markdown/MarkdownGenerator.h"
#include "gui/markdown/RenderWaits.h"

#include "core/markdown/StreamingMarkdownParse.h"

#include <QHash>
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
    // The pixel size of a message's body text.
    static constexpr int kTextPixelSize = 16;

    explicit MarkdownWidget(const QString &content = QString(), MarkdownConfig config = MarkdownConfig(),
                            MarkdownGenerator generator = MarkdownGenerator(), QWidget *parent = nullptr);
    ~MarkdownWidget() override;

    // Shows the new text at once, as a whole reply (it ends a stream: see setStreaming).
    // Top-level blocks that did not change are kept; the document is rebuilt from the first
    // changed one.
    void setContent(const QString &content);
    // The same for a piece of a reply that is still streaming: updates are coalesced to one
    // per frame, and the view counts as streaming until setContent or setStreaming(false).
    void streamContent(const QString &content);
    // Whether the reply is still streaming. Nothing is fetched for a streaming reply: its
    // remote images wait (even for allowed hosts) until it has ended.
    void setStreaming(bool streaming);
    bool isStreaming() const { return m_streaming; }
    // Applies a pending streamed update now.
    void flush();
    bool updatePending() const { return m_frameTimer.isActive() || m_pictureTimer.isActive(); }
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
    int pendingRenders() const { return m_pendingRenders; }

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
    // Asks the user whether to open a link that is not a web or mail address, without
    // blocking, and calls `answer` with the choice (perhaps never, when dismissed). The
    // default shows a window-modal message box; tests replace it.
    using LinkConfirmer = std::function<void(QWidget *parent, const QUrl &url, std::function<void(bool)> answer)>;
    static void setLinkConfirmer(LinkConfirmer confirmer);

    // The tooltip at a point of the viewport: the real target of a link, the address of a
    // remote image.
    QString toolTipAt(const QPoint &point) const;

signals:
    void linkOpened(const QUrl &url);
    // A link that needs the user's agreement was clicked; the question is on its way.
    void linkConfirmationRequested(const QUrl &url);
    void codeCopied(const QString &code);
    // After each update of the document (new text or a rendering that arrived).
    void contentUpdated();
    void imageViewerOpened();
    // The user clicked a remote image of `host`: its images load from now on.
    void remoteImagesAllowed(const QString &host);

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
    // Which blocks wait for which rendering, so an arrival finds its blocks at once.
    void indexWaits();
    // Whether the formulas that arrived for block `index` are drawn now: a paragraph of many
    // formulas is laid out again at each swap, so its swaps come in growing batches.
    bool swapDue(size_t index, qsizetype arrived) const;
    int countPendingRenders() const;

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
    // Per block: the formula pictures swapped in so far.
    std::vector<qsizetype> m_blockSwapped;
    QHash<QString, QList<size_t>> m_waitIndex;
    // Per block: the renderings it waits for that arrived since the last update.
    std::map<size_t, QSet<QString>> m_arrived;
    // Fires once arrivals pause: batches held back are drawn then.
    QTimer m_quietTimer;
    bool m_swapAll = false;
    bool m_patched = false;
    bool m_reindex = false;
    // The text the blocks were parsed from.
    QString m_parsedContent;
    size_t m_dirtyFrom = 0;
    QTimer m_frameTimer;
    QTimer m_pictureTimer; // formula pictures that arrived, swapped in together
    int m_blockCount = 0;
    int m_lastRebuilt = 0;
    int m_pendingRenders = 0;
    // The theme colours of the last build, and whether a theme change waits for the next paint.
    QString m_builtStyle;
    bool m_restylePending = false;
    bool m_refreshing = false;
    bool m_streaming = false;
    // A click that loads a remote image does not also follow the link around it.
    bool m_swallowAnchor = false;
    QPoint m_pressPosition;
};
