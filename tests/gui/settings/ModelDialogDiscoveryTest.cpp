// The model dialog's fetch, search, multi-add, connection test and local servers, driven
// through its widgets against the stand-in. Writes the dialog's screenshot when
// VELMORA_SCREENSHOT_DIR names a folder.
#include "gui/settings/AIModelsPage.h"
#include "gui/settings/ModelDialog.h"

#include "ModelLists.h"
#include "StandinServer.h"
#include "StandinService.h"
#include "TestProfile.h"
#include "core/catalogue/AIModel.h"
#include "core/i18n/TranslationController.h"
#include "core/providers/net/HttpPolicy.h"
#include "core/settings/AppSetting.h"
#include "gui/theme/ThemeController.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Finds a loopback port that nothing listens on. It binds to port 0 so the kernel picks a free
// one, reads that port back and closes the socket. A connection to it afterwards is refused, which
// the tests use for an unreachable server and for a port with no local server.
int unusedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero from the value-initialisation, and port 0 is what asks the kernel to
    // choose any free port at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(s);
    // getsockname reports the port in network byte order; ntohs turns it back into the plain
    // number that goes into URLs and port lists.
    return ntohs(address.sin_port);
}

class ModelDialogDiscovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is stored before initTranslations runs, so every shown text compares
        // against the English strings the tests expect.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        TranslationController::registerInstance(&m_translations);
        // The dialog's requests go through the fixture's manager, so TearDown can drop its
        // kept-alive connections before stopping the server.
        ModelDialog::useNetwork(&m_network);
        // Routes are installed before start, so the server answers them from its first request.
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
    }
    // Undoes SetUp step by step, so no later test sees this test's timeouts, injected manager or
    // registered translations.
    void TearDown() override
    {
        // Kept-alive connections would hold the servers' stop for seconds.
        m_network.clearConnectionCache();
        m_server.stop();
        // Lifts any override set with setTimeoutsForTesting, such as the short timeouts of the
        // connection test.
        HttpPolicy::setTimeoutsForTesting(std::nullopt);
        ModelDialog::useNetwork(nullptr);
        TranslationController::registerInstance(nullptr);
    }

    QString url(const std::string &path) const { return QString::fromStdString(m_server.baseUrl() + path); }

    // The page's add dialog with the kind, base URL and key filled in.
    ModelDialog *openAdd(AIModelsPage &page, ModelType type, const QString &base, const QString &key)
    {
        // nullopt means no existing model, so this opens the add form rather than the edit form.
        page._showModelDialog(std::nullopt, false);
        ModelDialog *dialog = page.modelDialog();
        // Returns null instead of dereferencing, so callers can ASSERT_TRUE on the result.
        if (!dialog)
            return nullptr;
        auto *provider = dialog->findChild<QComboBox *>(QStringLiteral("providerField"));
        // Each kind is stored as int item data in the combo box, so findData(int(type)) finds that
        // kind's row whatever its position.
        provider->setCurrentIndex(provider->findData(int(type)));
        field(dialog, "baseUrlField")->setText(base);
        field(dialog, "apiKeyField")->setText(key);
        return dialog;
    }

    // The lookups go by objectName and give null when no child has that name, so a renamed widget
    // fails at its first use.
    static QLineEdit *field(ModelDialog *dialog, const char *name)
    {
        return dialog->findChild<QLineEdit *>(QString::fromUtf8(name));
    }
    static QPushButton *button(ModelDialog *dialog, const char *name)
    {
        return dialog->findChild<QPushButton *>(QString::fromUtf8(name));
    }
    static QLabel *label(ModelDialog *dialog, const char *name)
    {
        return dialog->findChild<QLabel *>(QString::fromUtf8(name));
    }

    // Clicks a button whose work runs asynchronously and waits for its end signal.
    template <typename Signal> static bool clickAndWait(ModelDialog *dialog, const char *name, Signal finished)
    {
        // Set by the end signal; the connection is removed before this returns, so the lambda
        // never writes to it after the frame is gone.
        bool done = false;
        // Connecting before the click means an end signal that comes quickly is not missed.
        const QMetaObject::Connection c = QObject::connect(dialog, finished, dialog, [&done] { done = true; });
        QTest::mouseClick(button(dialog, name), Qt::LeftButton);
        // qWaitFor keeps the event loop turning so the asynchronous request can finish; after 20
        // seconds it gives up and returns false.
        const bool ok = QTest::qWaitFor([&done] { return done; }, 20000);
        // Without this, a later end signal from the same dialog would write to a dead stack
        // variable.
        QObject::disconnect(c);
        return ok;
    }

    TestProfile m_profile;
    TranslationController m_translations;
    QNetworkAccessManager m_network;
    StandinService m_service;
    // Declared after m_service, so it is destroyed first, before the service whose routes it runs.
    StandinServer m_server;
};

} // namespace

TEST_F(ModelDialogDiscovery, FetchSearchAndAddSeveralTickedModelsAtOnce)
{
    std::vector<std::string> ids;
    // Ten thousand ids check that fetching, counting and filtering hold up for a large list from
    // the server.
    for (int i = 0; i < 10000; ++i)
        ids.push_back("model-" + std::to_string(i));
    // One entry mixes HTML markup with a control character, to check how the list shows such text.
    ids[7] = "<img src=x onerror=alert(1)>\x07"
             "bell";
    m_service.openai.models().set(ids);

    AIModelsPage page;
    // Switches the page to its second tab before the dialog opens.
    page.tabs()->setCurrentIndex(1);
    ModelDialog *dialog = openAdd(page, ModelType::openai, url("/openai/v1"), QStringLiteral("test-key"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(clickAndWait(dialog, "fetchModelsButton", &ModelDialog::fetchFinished));
    // The status counts every fetched id, here all 10000.
    EXPECT_EQ(label(dialog, "fetchStatusLabel")->text(), QStringLiteral("10000 models on the server."));
    auto *list = dialog->findChild<QListView *>(QStringLiteral("fetchedModelList"));
    ASSERT_TRUE(list->isVisibleTo(dialog));
    EXPECT_EQ(list->model()->rowCount(), 10000);

    // The search narrows the view through the filter; the list itself keeps every model.
    auto *search = dialog->findChild<QLineEdit *>(QStringLiteral("modelSearchField"));
    QTest::keyClicks(search, QStringLiteral("MODEL-99"));
    // The upper-case query still finds lower-case ids, so the search ignores case.
    EXPECT_EQ(list->model()->rowCount(), 1 + 10 + 100); // model-99, -990…-999, -9900…-9999
    // fetchedModels is the source model behind the view's filter, which is why its count stays at
    // 10000.
    EXPECT_EQ(dialog->fetchedModels()->rowCount(), 10000);
    search->setText(QStringLiteral("onerror"));
    // ASSERT rather than EXPECT, so index(0, 0) below refers to a real row.
    ASSERT_EQ(list->model()->rowCount(), 1);
    // Markup stays text, the bell character is gone from what is shown.
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("<img src=x onerror=alert(1)>bell"));

    // Picking a row fills the model id (and an empty display name); typing still works.
    search->clear();
    // With the search cleared, the rows come back in the order the server sent them, so row 3 is
    // model-3.
    list->setCurrentIndex(list->model()->index(3, 0));
    EXPECT_EQ(field(dialog, "modelIdField")->text(), QStringLiteral("model-3"));
    // The display name takes the id as well because it was still empty.
    EXPECT_EQ(field(dialog, "displayNameField")->text(), QStringLiteral("model-3"));
    field(dialog, "modelIdField")->setText(QStringLiteral("typed-by-hand"));
    // form() reads the fields as they are now, so the hand-typed id replaces the picked one.
    EXPECT_EQ(dialog->form().modelId, QStringLiteral("typed-by-hand"));

    QPushButton *addTicked = button(dialog, "addTickedButton");
    // Nothing is ticked yet, so adding several at once is off.
    EXPECT_FALSE(addTicked->isEnabled());
    search->setText(QStringLiteral("model-999"));
    // "model-999" matches model-999 itself plus model-9990 to model-9999: 1 + 10 = 11 rows.
    ASSERT_EQ(list->model()->rowCount(), 11);
    for (int row : {0, 1, 2})
        list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(addTicked->isEnabled());
    // The button's text carries the number of ticked rows.
    EXPECT_EQ(addTicked->text(), QStringLiteral("Add the ticked models (3)"));

    // Counts the custom models first, so only those added by this click are checked.
    const qsizetype before = page.catalog().customModels().size();
    QTest::mouseClick(addTicked, Qt::LeftButton);
    // QTRY_VERIFY polls while the event loop runs; the dialog closes itself once the models are
    // added.
    QTRY_VERIFY(!page.modelDialog());
    const QList<AIModel> custom = page.catalog().customModels();
    ASSERT_EQ(custom.size(), before + 3);
    QStringList added;
    for (qsizetype i = before; i < custom.size(); ++i) {
        added << custom.at(i).modelId();
        // Each ticked model gets its id as its product name.
        EXPECT_EQ(custom.at(i).productName(), custom.at(i).modelId());
        // All three share the base URL that was typed into the form.
        EXPECT_EQ(custom.at(i).baseUrl(), url("/openai/v1"));
        // The shared key is stored once per model, in the secret store.
        EXPECT_EQ(AIModel::storedApiKey(custom.at(i).id()), QStringLiteral("test-key"));
    }
    // The models are added in the order of the ticked rows.
    EXPECT_EQ(added, QStringList({"model-999", "model-9990", "model-9991"}));
}

TEST_F(ModelDialogDiscovery, AFailedFetchSaysWhyInPlainText)
{
    // A second server that answers every GET with an HTML page, so the fetch gets a reply that is
    // not a model list.
    StandinServer junk;
    junk.http().Get(".*", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html><b>Welcome</b></html>", "text/html");
    });
    ASSERT_TRUE(junk.start());
    AIModelsPage page;
    ModelDialog *dialog =
        openAdd(page, ModelType::deepseek, QString::fromStdString(junk.baseUrl()), QStringLiteral("k-123"));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(clickAndWait(dialog, "fetchModelsButton", &ModelDialog::fetchFinished));
    QLabel *status = label(dialog, "fetchStatusLabel");
    EXPECT_EQ(status->text(),
              QStringLiteral("The model list could not be fetched. The server's answer is not a model list."));
    // Plain text format keeps any markup in an error message from being rendered.
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    // The label carries the dynamic property role set to "error" while it shows a failure.
    EXPECT_EQ(status->property("role").toString(), QStringLiteral("error"));
    // A failed fetch leaves the model list hidden.
    EXPECT_FALSE(dialog->findChild<QListView *>(QStringLiteral("fetchedModelList"))->isVisibleTo(dialog));

    // Workers AI has no list to fetch.
    auto *provider = dialog->findChild<QComboBox *>(QStringLiteral("providerField"));
    // findData gives -1 when the combo box has no such kind, and the check below is then skipped.
    const int workers = provider->findData(int(ModelType::cloudflare));
    if (workers >= 0) {
        provider->setCurrentIndex(workers);
        EXPECT_FALSE(button(dialog, "fetchModelsButton")->isEnabled());
    }
    // Drops kept-alive connections to the junk server before it is destroyed at the end of this
    // scope, since TearDown only clears them for m_server.
    m_network.clearConnectionCache();
}

TEST_F(ModelDialogDiscovery, TestConnectionTellsWhatHappenedInPlainWords)
{
    // Short timeouts let the silent case fail well inside the 20-second wait used by clickAndWait.
    HttpPolicy::setTimeoutsForTesting(HttpPolicy::Timeouts{2000, 400});
    ProviderScript notFound;
    notFound.outcome = ProviderScript::Outcome::PreStreamError;
    notFound.errorStatus = 404;
    ProviderScript serverSays;
    serverSays.outcome = ProviderScript::Outcome::PreStreamError;
    serverSays.errorStatus = 500;
    serverSays.errorBody = R"({"error":{"message":"<b>Overloaded</b>\u0007 try later"}})";
    ProviderScript silent;
    silent.silence = ProviderScript::Silence::BeforeHeaders;

    struct Case
    {
        const char *name;
        ProviderScript script;
        QString key;
        QString base;
        QString expected; // the start of the shown outcome
        bool works;
    };
    // A base URL on a port with nothing listening, so the connection is refused.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/v1").arg(unusedPort());
    const std::vector<Case> cases{
        {"works", ProviderScript{}, "test-key", url("/openai/v1"), "It works: the first token came after ", true},
        {"key refused", ProviderScript{}, "wrong", url("/openai/v1"),
         "It does not work. The server refused the API key (HTTP 401).", false},
        {"model not found", notFound, "test-key", url("/openai/v1"),
         "It does not work. The model was not found (HTTP 404)", false},
        {"unreachable", ProviderScript{}, "test-key", closed,
         "It does not work. Could not connect to 127.0.0.1:", false},
        {"timed out", silent, "test-key", url("/openai/v1"), "It does not work. Timed out: 127.0.0.1:", false},
        {"server's message", serverSays, "test-key", url("/openai/v1"),
         "It does not work. The server answered HTTP 500. The server said: Overloaded try later", false},
    };
    AIModelsPage page;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same service serves every case, so each case sets its own script first.
        m_service.openai.setScript(c.script);
        ModelDialog *dialog = openAdd(page, ModelType::openai, c.base, c.key);
        ASSERT_TRUE(dialog);
        // The connection test needs a model id to ask for.
        field(dialog, "modelIdField")->setText(QStringLiteral("gpt-4o"));
        ASSERT_TRUE(clickAndWait(dialog, "testConnectionButton", &ModelDialog::testFinished));
        // Releases the held silence once the dialog has given up, before the next case runs.
        if (c.script.silence != ProviderScript::Silence::None)
            Scripted::releaseSilence();
        QLabel *result = label(dialog, "testResultLabel");
        // startsWith, because the outcome goes on with a measured time or an address and port that
        // vary between runs.
        EXPECT_TRUE(result->text().startsWith(c.expected)) << result->text().toStdString();
        EXPECT_EQ(result->textFormat(), Qt::PlainText);
        // The error role is set exactly when the case is expected to fail.
        EXPECT_EQ(result->property("role").toString() == QStringLiteral("error"), !c.works);
        dialog->reject();
        // Waits until the page no longer holds the dialog, so the next openAdd builds a fresh one.
        QTRY_VERIFY(!page.modelDialog());
    }
}

TEST_F(ModelDialogDiscovery, FindLocalServersOffersTheServerAndItsModelsWithoutAKey)
{
    LocalModelServer local;
    // Port 0 lets the system choose a free port for the local server.
    ASSERT_TRUE(local.start(0));
    AIModelsPage page;
    page._showModelDialog(std::nullopt, false);
    ModelDialog *dialog = page.modelDialog();
    ASSERT_TRUE(dialog);
    // The unused port comes first with nothing behind it; the single entry found below shows it is
    // left out.
    dialog->setLocalPorts({unusedPort(), local.port()});
    ASSERT_TRUE(clickAndWait(dialog, "findLocalServersButton", &ModelDialog::localSearchFinished));
    auto *servers = dialog->findChild<QComboBox *>(QStringLiteral("localServersBox"));
    ASSERT_EQ(servers->count(), 1);
    // The entry names the address and the number of models that server listed, three here.
    EXPECT_EQ(servers->itemText(0), QStringLiteral("Local server at 127.0.0.1:%1 — 3 models").arg(local.port()));
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(local.port());
    EXPECT_EQ(field(dialog, "baseUrlField")->text(), base);
    // Choosing the found server switches the form to the OpenAI kind and fills in its base URL.
    EXPECT_EQ(dialog->form().type, ModelType::openai);
    // The server's models are already fetched into the filtered list, with no fetch click.
    EXPECT_EQ(dialog->fetchedFilter()->rowCount(), 3);
    EXPECT_EQ(field(dialog, "apiKeyField")->placeholderText(),
              QStringLiteral("Optional for a server on this computer"));

    // A local server needs no key: the test works and the model is stored without one.
    auto *list = dialog->findChild<QListView *>(QStringLiteral("fetchedModelList"));
    // Row 0 is the model stored below, llama3.2:3b.
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_TRUE(clickAndWait(dialog, "testConnectionButton", &ModelDialog::testFinished));
    EXPECT_TRUE(label(dialog, "testResultLabel")->text().startsWith(QStringLiteral("It works")))
        << label(dialog, "testResultLabel")->text().toStdString();
    // Confirming stores the model picked in the list.
    QTest::mouseClick(button(dialog, "confirmButton"), Qt::LeftButton);
    QTRY_VERIFY(!page.modelDialog());
    // last() is the model this confirm just added.
    const AIModel stored = page.catalog().customModels().last();
    EXPECT_EQ(stored.modelId(), QStringLiteral("llama3.2:3b"));
    EXPECT_EQ(stored.baseUrl(), base);
    EXPECT_TRUE(stored.apiKey().isEmpty());
}

TEST_F(ModelDialogDiscovery, Screenshot)
{
    // Skips unless a folder for the screenshot is named.
    if (qEnvironmentVariableIsEmpty("VELMORA_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set VELMORA_SCREENSHOT_DIR to write the screenshot";
    ThemeController theme;
    // Registered for the widgets built below and unregistered before the test ends.
    ThemeController::registerInstance(&theme);
    LocalModelServer local;
    // Ollama's usual port when it is free, as the user would see it.
    ASSERT_TRUE(local.start(11434) || local.start(0));
    local.models().set({"llama3.2:3b", "llama3.3:70b", "qwen2.5:7b", "qwen2.5-coder:14b", "mistral:latest",
                        "deepseek-r1:8b", "phi4:latest", "gemma3:12b"});
    AIModelsPage page;
    theme.applyStyleSheet(&page);
    page._showModelDialog(std::nullopt, false);
    ModelDialog *dialog = page.modelDialog();
    ASSERT_TRUE(dialog);
    theme.applyStyleSheet(dialog);
    // Only the local server's port is searched, so the box shows that one server.
    dialog->setLocalPorts({local.port()});
    ASSERT_TRUE(clickAndWait(dialog, "findLocalServersButton", &ModelDialog::localSearchFinished));
    auto *list = dialog->findChild<QListView *>(QStringLiteral("fetchedModelList"));
    // In the list order given above, row 3 is qwen2.5-coder:14b, which the display name below
    // names.
    list->setCurrentIndex(list->model()->index(3, 0));
    field(dialog, "displayNameField")->setText(QStringLiteral("Qwen Coder (local)"));
    // Ticks two rows so the shot shows the multi-add button with its count.
    for (int row : {1, 3})
        list->model()->setData(list->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    // Waits for the test so the shot includes its outcome.
    ASSERT_TRUE(clickAndWait(dialog, "testConnectionButton", &ModelDialog::testFinished));
    dialog->resize(480, 900);
    // Lets the resize and pending layout work settle before grab.
    QCoreApplication::processEvents();
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    EXPECT_TRUE(dialog->grab().save(QDir(dir).filePath(QStringLiteral("settings-model-dialog-discovery.png"))));
    ThemeController::registerInstance(nullptr);
}
