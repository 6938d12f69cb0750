// Replies are outside input: what a reply written to leak the chat, reach files, open
// programs or freeze the window gets from the view.
#include "RestoreGuard.h"

#include "core/i18n/TranslationController.h"
#include "core/markdown/LongRuns.h"
#include "core/render/RenderEngine.h"
#include "core/settings/AppSetting.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/FormulaRenderer.h"
#include "gui/markdown/LinkPolicy.h"
#include "gui/markdown/MarkdownDocumentBuilder.h"
#include "gui/markdown/MarkdownImageLoader.h"
#include "gui/markdown/MarkdownObjects.h"
#include "gui/markdown/MarkdownWidget.h"
#include "gui/markdown/RenderWaits.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A network manager that records every request and answers web requests with a small PNG
// (through a data: URL), so no request leaves the machine.
class RecordingNetwork : public QNetworkAccessManager
{
public:
    // Original URLs of every request, in the order they were made. The tests prove that nothing
    // was fetched by finding this list empty, and they read the host or full address of each
    // entry.
    QList<QUrl> requested;

protected:
    // Handles every operation, not only GET. It records the address that was asked for, then
    // serves a freshly encoded 40 × 30 PNG from a data: URL. The caller gets a real image without
    // a connection being opened.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        requested << request.url();
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The answer is a new request that carries only the data URL. Nothing from the original
        // request, headers included, is passed on to the base class.
        QNetworkRequest answer(QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())));
        return QNetworkAccessManager::createRequest(op, answer, data);
    }
};

// The images of a view, in document order.
std::vector<std::shared_ptr<ImageView>> imagesOf(const MarkdownWidget &view)
{
    // Every fragment of every block is checked. Fragments whose view is not an ImageView cast to
    // null and are skipped, so formulas and plain text never appear in the result.
    std::vector<std::shared_ptr<ImageView>> out;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto image =
                std::dynamic_pointer_cast<ImageView>(MarkdownObjects::viewOf(it.fragment().charFormat()));
            if (image)
                out.push_back(image);
        }
    }
    return out;
}

// The middle of the object or text at `position`, in viewport coordinates.
QPoint objectPointAt(MarkdownWidget &view, int position)
{
    // x is halfway between the cursor rectangles before and after `position`, so it falls inside
    // the object's width. y is the middle of the whole block's box rather than of the text line.
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    const QRect before = view.cursorRect(cursor);
    cursor.setPosition(position + 1);
    const QRect after = view.cursorRect(cursor);
    const QTextBlock block = view.document()->findBlock(position);
    const QRectF box = view.document()->documentLayout()->blockBoundingRect(block);
    return QPoint((before.left() + after.left()) / 2, int(box.top() + box.height() / 2));
}

// Returns the document position of the `index`-th Markdown object, counted across blocks from
// zero, or -1 when there are fewer. `seen++ == index` compares before incrementing, so index 1
// matches the second object.
int objectPosition(const MarkdownWidget &view, int index = 0)
{
    int seen = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().objectType() == MarkdownObjects::kObjectType && seen++ == index)
                return it.fragment().position();
        }
    }
    return -1;
}

// A message view in a shown window, `width` wide.
struct Shown
{
    // The layout is parented to `window`, so the view is deleted together with the window. Height
    // 400 leaves room for placeholders and pictures.
    explicit Shown(const QString &text, int width = 600)
    {
        auto *layout = new QVBoxLayout(&window);
        view = new MarkdownWidget(text);
        layout->addWidget(view);
        window.resize(width, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    MarkdownWidget *view = nullptr;
};

// The image loader is a process-wide instance, so each test starts from a reset loader wired to
// this fixture's recording manager. TearDown detaches the manager before the member is destroyed,
// so the loader never keeps a pointer to a dead manager.
class RemoteImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MarkdownImageLoader::instance().reset();
        MarkdownImageLoader::instance().setNetworkAccessManager(&m_network);
    }
    void TearDown() override
    {
        MarkdownImageLoader::instance().setNetworkAccessManager(nullptr);
        MarkdownImageLoader::instance().reset();
    }
    // `mayFetch` defaults to false so that querying a state cannot itself start a load; callers
    // pass true to show that even an explicit request is refused.
    MarkdownImageLoader::State stateOf(const ImageView &image, bool mayFetch = false)
    {
        return MarkdownImageLoader::instance().request(image, mayFetch).state;
    }
    RecordingNetwork m_network;
};

} // namespace

// One image per host; the first address carries chat text in its query.
TEST_F(RemoteImages, AreAPlaceholderNamingTheHostUntilTheUserClicks)
{
    Shown shown(QStringLiteral("Look: ![chart](http://Collector.example/p.png?chat=the%20secret%20plan) and "
                               "![other](https://elsewhere.example/q.png)"));
    MarkdownWidget &view = *shown.view;
    const auto images = imagesOf(view);
    ASSERT_EQ(images.size(), 2u);
    // The host is stored in lower case: "Collector.example" in the source becomes
    // "collector.example".
    EXPECT_EQ(images[0]->host, QStringLiteral("collector.example"));
    // Waits 50 ms so that a load triggered by layout or painting would have had time to reach the
    // network.
    QTest::qWait(50); // let any load that would start do so
    EXPECT_TRUE(m_network.requested.isEmpty()) << "a reply made the program fetch on its own";
    EXPECT_EQ(stateOf(*images[0]), MarkdownImageLoader::State::Blocked);
    // Hovering shows the address.
    EXPECT_EQ(view.toolTipAt(objectPointAt(view, objectPosition(view, 0))),
              QStringLiteral("http://collector.example/p.png?chat=the%20secret%20plan"));

    // The user's click loads it, and from then on every image of that host, but no other.
    QSignalSpy allowed(&view, &MarkdownWidget::remoteImagesAllowed);
    // Clicks the first placeholder, which allows its host. The signal carries only the host name,
    // and exactly one request follows.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, objectPointAt(view, objectPosition(view, 0)));
    ASSERT_EQ(allowed.count(), 1);
    EXPECT_EQ(allowed.front().front().toString(), QStringLiteral("collector.example"));
    QTRY_COMPARE(stateOf(*images[0]), MarkdownImageLoader::State::Loaded);
    ASSERT_EQ(m_network.requested.size(), 1);
    EXPECT_EQ(m_network.requested.front().host(), QStringLiteral("collector.example"));

    // A second view that is never shown. Its image from the already allowed host loads by itself,
    // while the one from the other host stays blocked. That makes two requests in total: p.png
    // from the click and r.png.
    MarkdownWidget later(
        QStringLiteral("![again](http://collector.example/r.png) ![no](https://elsewhere.example/s.png)"));
    later.resize(600, 200);
    const auto laterImages = imagesOf(later);
    ASSERT_EQ(laterImages.size(), 2u);
    QTRY_COMPARE(stateOf(*laterImages[0]), MarkdownImageLoader::State::Loaded);
    EXPECT_EQ(stateOf(*laterImages[1]), MarkdownImageLoader::State::Blocked);
    EXPECT_EQ(stateOf(*images[1]), MarkdownImageLoader::State::Blocked);
    EXPECT_EQ(m_network.requested.size(), 2);
}

TEST_F(RemoteImages, PlaceholderTextNamesTheHost)
{
    // The language is set before the translations are initialised, so the English text is
    // compared. The instance is unregistered before `translations` leaves scope.
    AppSetting::setUserStringConfig("app_language", "en_US");
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    EXPECT_EQ(MarkdownObjects::placeholderText(QStringLiteral("collector.example")),
              QStringLiteral("Image from collector.example: click to load"));
    TranslationController::registerInstance(nullptr);
}

TEST_F(RemoteImages, NothingIsFetchedWhileTheReplyStreams)
{
    // The host is allowed before the view exists, so the only thing holding fetches back is the
    // stream.
    MarkdownImageLoader::instance().allowHost(QStringLiteral("collector.example"));
    Shown shown{QString()};
    MarkdownWidget &view = *shown.view;
    QSignalSpy allowed(&view, &MarkdownWidget::remoteImagesAllowed);
    // The first chunk cuts the address off in mid-query ("chat=sec"). Fetching it would send a
    // partial address. The second chunk completes the address and adds an image from a host that
    // is not allowed.
    view.streamContent(QStringLiteral("Here ![a](http://collector.example/a.png?chat=sec"));
    view.flush();
    view.streamContent(
        QStringLiteral("Here ![a](http://collector.example/a.png?chat=secret) and ![b](http://other.example/b.png)"));
    view.flush();
    view.repaint();
    // streamContent keeps the view in its streaming state until setContent is called.
    EXPECT_TRUE(view.isStreaming());
    QTest::qWait(50);
    EXPECT_TRUE(m_network.requested.isEmpty()) << "fetched while the reply was still streaming";
    // A click during the stream allows the host but still fetches nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, objectPointAt(view, objectPosition(view, 1)));
    EXPECT_EQ(allowed.count(), 1);
    QTest::qWait(50);
    EXPECT_TRUE(m_network.requested.isEmpty());

    // The reply ends: the images of allowed hosts load, the final text only.
    view.setContent(view.content());
    EXPECT_FALSE(view.isStreaming());
    QTRY_COMPARE(m_network.requested.size(), 2);
    EXPECT_EQ(m_network.requested[0].toString(), QStringLiteral("http://collector.example/a.png?chat=secret"));
    EXPECT_EQ(m_network.requested[1].host(), QStringLiteral("other.example"));
}

TEST_F(RemoteImages, SourcesOutsideTheWebAndTheImagesFolderAreRefused)
{
    // Layout: secret.png sits in the root outside the images folder, ok.png is under images/sub,
    // and images/link.png is a symbolic link to the secret.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("images/sub")));
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString secret = root.filePath(QStringLiteral("secret.png"));
    ASSERT_TRUE(image.save(secret));
    ASSERT_TRUE(image.save(root.filePath(QStringLiteral("images/sub/ok.png"))));
    ASSERT_TRUE(QFile::link(secret, root.filePath(QStringLiteral("images/link.png"))));
    MarkdownImageLoader::setImagesDirectory(root.filePath(QStringLiteral("images")));

    const QStringList refused = {
        QStringLiteral("file:") + secret,                      // absolute, one slash
        QStringLiteral("FILE://") + secret,                    // upper case, absolute
        QStringLiteral("File://../secret.png"),                // climbing out
        QStringLiteral("file://sub/../../secret.png"),         // climbing out through a folder
        QStringLiteral("file://link.png"),                     // a link that leads outside
        secret,                                                // no scheme: a path
        QStringLiteral("secret.png"),                          // no scheme: a name
        QStringLiteral("qrc:/velmora/icons/app.png"),          // not a web scheme
        QStringLiteral("ftp://collector.example/x.png"),       // not a web scheme
        QStringLiteral("data:image/png;base64,iVBORw0KGgo="),  // not a web scheme
        QStringLiteral("smb://collector.example/share/x.png"), // not a web scheme
    };
    for (const QString &source : refused) {
        SCOPED_TRACE(source.toStdString());
        MarkdownWidget view(QStringLiteral("![alt](%1)").arg(source));
        view.resize(400, 100);
        const auto images = imagesOf(view);
        ASSERT_EQ(images.size(), 1u);
        // None of these sources counts as a remote image, so none becomes a click-to-load
        // placeholder.
        EXPECT_FALSE(images[0]->remote);
        // Waits until the loader is idle, so that Failed is the final state and not a step before
        // Loading ends.
        QTRY_VERIFY(!MarkdownImageLoader::instance().busy());
        EXPECT_EQ(stateOf(*images[0], true), MarkdownImageLoader::State::Failed);
    }
    // Refused sources never reach the network manager either.
    EXPECT_TRUE(m_network.requested.isEmpty());

    // The scheme is compared without case: an upper-case name inside the folder loads.
    MarkdownWidget inside(QStringLiteral("![ok](FILE://sub/ok.png)"));
    inside.resize(400, 100);
    const auto images = imagesOf(inside);
    ASSERT_EQ(images.size(), 1u);
    QTRY_COMPARE(stateOf(*images[0]), MarkdownImageLoader::State::Loaded);
    MarkdownImageLoader::setImagesDirectory(QString());
}

TEST_F(RemoteImages, DecodingIsBoundedAndTheCacheByBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MarkdownImageLoader::setImagesDirectory(dir.path());
    // 25 million pixels in a few kilobytes.
    QImage bomb(5000, 5000, QImage::Format_Mono);
    bomb.fill(1);
    ASSERT_TRUE(bomb.save(dir.filePath(QStringLiteral("bomb.png"))));
    ASSERT_LT(QFileInfo(dir.filePath(QStringLiteral("bomb.png"))).size(), 200 * 1024);
    // A file past the byte bound (sparse: it costs no disk).
    QFile big(dir.filePath(QStringLiteral("big.png")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The file is made one byte longer than the loader's byte limit.
    ASSERT_TRUE(big.resize(MarkdownImageLoader::kMaxImageBytes + 1));
    big.close();
    // Three pictures of 1,000 × 1,000 (4 MB decoded each) for a cache of 6 MB.
    for (int i = 0; i < 3; ++i) {
        QImage image(1000, 1000, QImage::Format_RGB32);
        image.fill(QColor(i * 80, 0, 0));
        ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("p%1.png").arg(i))));
    }
    MarkdownImageLoader &loader = MarkdownImageLoader::instance();
    loader.setCacheBytes(6 * 1024 * 1024);

    MarkdownWidget view(QStringLiteral("![bomb](file://bomb.png) ![big](file://big.png)\n\n"
                                       "![a](file://p0.png)\n\n![b](file://p1.png)\n\n![c](file://p2.png)"));
    // 1200 px wide so that the first two images share one line.
    view.resize(1200, 100);
    const auto images = imagesOf(view);
    ASSERT_EQ(images.size(), 5u);
    QTRY_VERIFY(!loader.busy());
    EXPECT_EQ(loader.request(*images[0]).state, MarkdownImageLoader::State::Failed);
    EXPECT_EQ(loader.request(*images[1]).state, MarkdownImageLoader::State::Failed);
    EXPECT_LE(loader.cachedBytes(), 6 * 1024 * 1024);
    // A picture whose pixels left the cache keeps its size (layout needs no pixels) and
    // loads again when drawn.
    int evicted = -1;
    // All three pictures keep state Loaded and their 1000 × 1000 size even when their pixels are
    // gone. An image with null pixels marks the evicted one.
    for (int i = 2; i < 5; ++i) {
        const auto entry = loader.request(*images[i], true, false);
        EXPECT_EQ(entry.state, MarkdownImageLoader::State::Loaded);
        EXPECT_EQ(entry.size, QSize(1000, 1000));
        if (entry.image.isNull())
            evicted = i;
    }
    // Two decoded pictures (8,000,000 bytes) do not fit in 6,291,456 bytes, so at least one of the
    // three must have been evicted.
    ASSERT_GE(evicted, 2);
    // A request with default arguments starts a reload of the evicted pixels, and the state
    // becomes Loading. After the reload, the cache still stays within its bound.
    EXPECT_EQ(loader.request(*images[evicted]).state, MarkdownImageLoader::State::Loading);
    QTRY_VERIFY(!loader.busy());
    EXPECT_FALSE(loader.request(*images[evicted]).image.isNull());
    EXPECT_LE(loader.cachedBytes(), 6 * 1024 * 1024);
    MarkdownImageLoader::setImagesDirectory(QString());
}

TEST(Links, OnlyWebAndMailOpenWithoutAsking)
{
    struct Case
    {
        const char *href;
        bool direct;
    };
    // `direct` marks targets that open at once. Any other target must go through the confirmer
    // first.
    const Case cases[] = {
        {"https://example.org/a", true},      {"HTTP://example.org/b", true},
        {"mailto:someone@example.org", true}, {"javascript:alert(document.cookie)", false},
        {"file:///usr/bin/xterm", false},     {"smb://collector.example/share", false},
        {"velmora-internal:settings", false}, {"relative/page.html", false},
    };
    QList<QUrl> opened;
    QList<QUrl> asked;
    // Holds the confirmer's reply callback so the test can answer later, as a dialog would. Each
    // new question replaces it.
    std::function<void(bool)> answer;
    MarkdownWidget::setUrlOpener([&](const QUrl &url) { opened << url; });
    MarkdownWidget::setLinkConfirmer([&](QWidget *, const QUrl &url, std::function<void(bool)> reply) {
        asked << url;
        answer = std::move(reply);
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.href);
        opened.clear();
        asked.clear();
        Shown shown(QStringLiteral("[click me](%1)").arg(QString::fromUtf8(c.href)));
        // Position 2 lies inside the link text "click me", which starts the block.
        QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, objectPointAt(*shown.view, 2));
        if (c.direct) {
            ASSERT_EQ(opened.size(), 1);
            EXPECT_EQ(opened.front(), QUrl(QString::fromUtf8(c.href)));
            EXPECT_TRUE(asked.isEmpty());
            continue;
        }
        ASSERT_TRUE(opened.isEmpty()) << "opened without asking";
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked.front(), QUrl(QString::fromUtf8(c.href)));
        // A refusal opens nothing. A second click asks again, and accepting that second question
        // opens the target exactly once.
        answer(false);
        EXPECT_TRUE(opened.isEmpty());
        QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, objectPointAt(*shown.view, 2));
        answer(true);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.front(), QUrl(QString::fromUtf8(c.href)));
    }
    // An answer after the view is gone opens nothing.
    {
        Shown shown(QStringLiteral("[x](javascript:void(0))"));
        QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, objectPointAt(*shown.view, 0));
    }
    opened.clear();
    answer(true);
    EXPECT_TRUE(opened.isEmpty());
    // Both hooks are static, so they are cleared for the tests that follow.
    MarkdownWidget::setUrlOpener({});
    MarkdownWidget::setLinkConfirmer({});
}

TEST(Links, HoverShowsTheRealTarget)
{
    // The first link's text looks like an address but points elsewhere. The second target contains
    // a percent-encoded character that must stay encoded in the tooltip.
    Shown shown(QStringLiteral("[https://bank.example/login](https://bank.example.evil.example/login?x=1) then "
                               "[here](https://xn--bnk-sna.example/%0Aa)"));
    MarkdownWidget &view = *shown.view;
    EXPECT_EQ(view.toolTipAt(objectPointAt(view, 3)), QStringLiteral("https://bank.example.evil.example/login?x=1"));
    const int second = view.document()->find(QStringLiteral("here")).selectionStart();
    EXPECT_EQ(view.toolTipAt(objectPointAt(view, second + 1)), QStringLiteral("https://xn--bnk-sna.example/%0Aa"));
    const int plain = view.document()->find(QStringLiteral("then")).selectionStart();
    // Plain text between the links has no tooltip.
    EXPECT_TRUE(view.toolTipAt(objectPointAt(view, plain + 1)).isEmpty());
    // Targets that would hide their end are cut in the middle, never silently.
    const QString shown200 = LinkPolicy::displayTarget(QUrl(QStringLiteral("https://a.example/") + QString(500, 'x')));
    EXPECT_EQ(shown200.size(), 200);
    EXPECT_TRUE(shown200.contains(QChar(0x2026)));
}

namespace {

// Returns the largest number of QTextTable frames nested along any path below `frame`. Frames that
// are not tables are passed through without counting, so a table inside a table gives 2.
int tableDepth(QTextFrame *frame)
{
    int deepest = 0;
    for (QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest, tableDepth(child) + (qobject_cast<QTextTable *>(child) ? 1 : 0));
    return deepest;
}

} // namespace

TEST(Nesting, DeepQuotesBecomeIndentationNotNestedTables)
{
    for (int depth : {3, 16, 200}) {
        SCOPED_TRACE(depth);
        // The text is `depth` quote markers before "x", followed by a list whose item holds nested
        // quotes and a list.
        MarkdownWidget view(QString(depth, QLatin1Char('>')) + QStringLiteral(" x\n\n- a\n\n  > - b\n  >\n  >   > c"));
        view.resize(600, 10);
        EXPECT_LE(tableDepth(view.document()->rootFrame()), MarkdownDocumentBuilder::kMaxBoxDepth);
        const QTextBlock x = view.document()->find(QStringLiteral("x")).block();
        // Levels past the boxes still step to the right.
        if (depth > MarkdownDocumentBuilder::kMaxBoxDepth) {
            EXPECT_GT(x.blockFormat().leftMargin(), 0);
        }
        // Quote markers and bullets do not reach the plain text, and nothing comes before "x".
        EXPECT_TRUE(view.plainText().startsWith(QStringLiteral("x\na"))) << view.plainText().toStdString();
    }
}

namespace {

// A formula renderer whose pictures arrive when the test says so; installed for the
// lifetime of the object, so a failed assertion cannot leave it installed.
class ScriptedFormulas : public FormulaRenderer
{
public:
    // Saves whatever renderer was installed and installs this one. The destructor puts the saved
    // one back.
    ScriptedFormulas()
        : m_previous(FormulaRenderer::instance())
    {
        FormulaRenderer::setInstance(this);
    }
    ~ScriptedFormulas() override { FormulaRenderer::setInstance(m_previous); }

    // The picture of `tex` (or, given up, nothing to draw) arrives as the engine announces it.
    void arrive(const QString &tex, bool givenUpOn = false)
    {
        (givenUpOn ? givenUp : ready).insert(tex);
        // The key must equal the one render() noted. For an inline formula, render passes
        // `!isInline`, which is false, so this uses false.
        RenderArrivals::announce(RenderWaits::mathKey(tex, false));
    }

    QSet<QString> ready;
    QSet<QString> givenUp; // arrived, but with nothing to draw
    // Given-up formulas return a Result marked plain, which the view shows as its source text.
    // Formulas not yet ready note their wait key and return nothing, so the view counts them as
    // pending. Ready formulas get a 12 × 10 black picture. Size and colour are ignored.
    std::optional<Result> render(const QString &content, bool isInline, qreal, const QColor &) override
    {
        if (givenUp.contains(content)) {
            Result plain;
            plain.plain = true;
            return plain;
        }
        if (!ready.contains(content)) {
            RenderWaits::note(RenderWaits::mathKey(content, !isInline));
            return std::nullopt;
        }
        Result result;
        result.image = QImage(12, 10, QImage::Format_ARGB32_Premultiplied);
        result.image.fill(Qt::black);
        return result;
    }

private:
    FormulaRenderer *m_previous;
};

// `count` inline formulas `letter`_{i}, one per paragraph or all in one.
QString inlineFormulas(const QString &letter, int count, bool paragraphs)
{
    // For example, ("v", 2, false) gives "$v_{0}$ $v_{1}$ ". With `paragraphs` set, a blank line
    // follows each formula instead.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("$%1_{%2}$").arg(letter).arg(i) +
                (paragraphs ? QStringLiteral("\n\n") : QStringLiteral(" "));
    return text;
}

} // namespace

TEST(ManyFormulas, PicturesArrivingOneByOneDoNotRedrawTheParagraphEachTime)
{
    ScriptedFormulas formulas;
    for (bool paragraphs : {false, true}) {
        SCOPED_TRACE(paragraphs ? "one per paragraph" : "one paragraph");
        // Cleared on each pass: otherwise the formulas that arrived in the first pass would
        // already be ready when the second view is built.
        formulas.ready.clear();
        Shown shown(inlineFormulas(QStringLiteral("v"), 500, paragraphs));
        MarkdownWidget &view = *shown.view;
        ASSERT_EQ(view.pendingRenders(), 500);
        QSignalSpy updates(&view, &MarkdownWidget::contentUpdated);
        for (int i = 0; i < 500; ++i) {
            formulas.arrive(QStringLiteral("v_{%1}").arg(i));
            view.flush();
        }
        QTRY_COMPARE(view.pendingRenders(), 0);
        // Swapping the pictures in did not rebuild any block.
        EXPECT_EQ(view.lastRebuiltBlocks(), 0);
        int pictures = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                pictures += it.fragment().charFormat().objectType() == MarkdownObjects::kObjectType ? 1 : 0;
        EXPECT_EQ(pictures, 500);
        if (!paragraphs) {
            // The bound applies only to the single paragraph, where each swap relays out the same
            // block.
            EXPECT_LE(updates.count(), 20) << "the paragraph was laid out again for every picture";
        }
    }
}

TEST(ManyFormulas, PicturesTricklingInAreSwappedInBatchesAndGivingUpEndsTheWait)
{
    ScriptedFormulas formulas;
    Shown shown(inlineFormulas(QStringLiteral("t"), 200, true));
    MarkdownWidget &view = *shown.view;
    ASSERT_EQ(view.pendingRenders(), 200);
    QSignalSpy updates(&view, &MarkdownWidget::contentUpdated);
    // One picture every 2 ms, as a busy worker delivers them: 400 ms of arrivals.
    for (int i = 0; i < 200; ++i) {
        // Indices 7, 57, 107 and 157 are given up on; the other 196 get pictures.
        formulas.arrive(QStringLiteral("t_{%1}").arg(i), i % 50 == 7);
        QTest::qWait(2);
    }
    QTRY_COMPARE(view.pendingRenders(), 0);
    EXPECT_LE(updates.count(), 10) << "a layout per picture, not per batch";
    const QString plain = view.document()->toPlainText();
    // t_{7} was given up on, so its source stays in the text. t_{8} was replaced by its picture.
    EXPECT_TRUE(plain.contains(QStringLiteral("$t_{7}$"))) << "a formula given up on shows its source";
    EXPECT_FALSE(plain.contains(QStringLiteral("$t_{8}$")));
}

TEST(ManyFormulas, AParagraphWhosePicturesKeepComingIsLaidOutAFewTimes)
{
    // Each swap lays the whole paragraph out again: while pictures keep arriving, the swaps
    // come in growing batches, and a pause in arrivals (not the time a batch took) draws the rest.
    ScriptedFormulas formulas;
    Shown shown(inlineFormulas(QStringLiteral("q"), 400, false));
    MarkdownWidget &view = *shown.view;
    ASSERT_EQ(view.pendingRenders(), 400);
    QSignalSpy updates(&view, &MarkdownWidget::contentUpdated);
    // Two seconds of steady arrivals, as a worker drawing one formula at a time delivers them.
    for (int i = 0; i < 400; ++i) {
        formulas.arrive(QStringLiteral("q_{%1}").arg(i));
        // 400 arrivals 5 ms apart, about two seconds without a pause. At most 4 layouts are
        // allowed.
        QTest::qWait(5);
    }
    QTRY_COMPARE(view.pendingRenders(), 0);
    EXPECT_LE(updates.count(), 4) << "the paragraph was laid out again at a fixed pace";
    // No dollar sign is left, so every formula became a picture.
    EXPECT_FALSE(view.document()->toPlainText().contains(QLatin1Char('$')));
}

TEST(LongLines, ARunWithoutSpacesReachesTheLayoutInShortPiecesAndIsCopiedAsItWas)
{
    QString base64;
    // Appends numbers written in base 36 until the run reaches 512 × 1024 characters. The result
    // is a long run with no spaces.
    for (int i = 0; base64.size() < 512 * 1024; ++i)
        base64 += QString::number(quint64(i) * 2654435761u, 36);
    // 6 + 3000 × 2 + 3 = 6009 characters without a space.
    const QString json = QStringLiteral("{\"k\":[") + QStringLiteral("1,").repeated(3000) + QStringLiteral("0]}");
    const struct
    {
        const char *name;
        QString text;
        QString run; // what a copy of the whole message gives back
        bool cut;
    } cases[] = {
        {"512 KB of base64", base64, base64, true},
        {"one character repeated", QString(200000, QLatin1Char('=')), QString(200000, QLatin1Char('=')), true},
        {"minified JSON under the cut", json, json, false},
        {"a code block", QStringLiteral("```\n") + json + QStringLiteral("\n```"), json, false},
    };
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
    TranslationController translations;
    translations.initTranslations();
    TranslationController::registerInstance(&translations);
    // Unregisters the translations even when an ASSERT ends the test early.
    RestoreGuard unregister([] { TranslationController::registerInstance(nullptr); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Shown shown(c.text);
        MarkdownWidget &view = *shown.view;
        // What the layout is handed: no run longer than the break distance, and a bounded
        // amount of text however long the reply.
        qsizetype longest = 0;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, LongRuns::longestRun(block.text()));
        EXPECT_LE(longest, LongRuns::kBreakEvery);
        // The document stays below twice kMaxRun characters, however long the reply.
        EXPECT_LT(view.document()->characterCount(), 2 * LongRuns::kMaxRun);
        view.selectAll();
        const QString copied = view.selectedText();
        if (c.cut) {
            // A cut run copies back as its first kHead and last kTail characters. A
            // locale-formatted count of the characters left out sits between them.
            EXPECT_TRUE(copied.startsWith(c.run.left(LongRuns::kHead)));
            EXPECT_TRUE(copied.endsWith(c.run.right(LongRuns::kTail)));
            EXPECT_TRUE(copied.contains(QLocale().toString(c.run.size() - LongRuns::kHead - LongRuns::kTail) +
                                        QStringLiteral(" characters not shown here")));
        } else {
            EXPECT_TRUE(copied.contains(c.run));
        }
        // Break characters inserted for the layout never reach the copied text.
        EXPECT_FALSE(copied.contains(QChar(LongRuns::kBreak)));
    }
}
