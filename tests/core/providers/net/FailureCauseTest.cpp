// The plain-words cause of a failed request: what each kind of failure says, what is kept
// of a server's own text, and that no key or token of the request survives in it.
#include "core/providers/net/FailureCause.h"
#include "core/i18n/TranslationController.h"
#include "core/settings/AppSetting.h"

#include <QNetworkRequest>

#include <gtest/gtest.h>

namespace {

// The fixed "now" that ofStatus measures Retry-After dates from, so a wait reads the same on every
// run. A date 270 s after it becomes "Try again in 5 min", and a date an hour before it adds no
// wait at all.
const QDateTime kCauseNow(QDate(2025, 3, 1), QTime(12, 0, 0), Qt::UTC);

// The fixture sets the interface language to en_US and registers a loaded TranslationController,
// which is why every expected cause below is English. TearDown registers nullptr in its place
// before the member goes out of scope.
class FailureCauseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is a global setting, so it is written before initTranslations runs. The catalogue
        // then starts from English rather than from a value another test left.
        AppSetting::setUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"));
        m_translations.initTranslations();
        // FailureCause is called only through static functions, so it finds its translations
        // through this registration. CausesFollowTheInterfaceLanguage switches this same instance
        // to German.
        TranslationController::registerInstance(&m_translations);
    }
    void TearDown() override { TranslationController::registerInstance(nullptr); }

    TranslationController m_translations;
};

} // namespace

TEST_F(FailureCauseTest, ErrorStatusesSayWhatWentWrongAndWhatTheServerSaid)
{
    // Each case gives a status, the raw body and the raw Retry-After value, plus the exact
    // sentence expected. The name only labels a failure.
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QByteArray retryAfter;
        QString cause;
    };
    // The status chooses the sentence. 401 and 403 read as a refused key, and 400 does too only in
    // the case whose body carries an invalid-key reason; any other 400 is just quoted. 404 points
    // at the model name and base URL, and 429 adds a wait taken from Retry-After or from a
    // retryDelay in the body. For example, 20 stays in seconds and 7200 becomes 2 h. The server's
    // words come from error.message, errors[].message, a top-level message or a string error.
    // Failing those, the body is quoted whole, with tags stripped and line ends trimmed.
    const std::vector<Case> cases{
        {"refused key, OpenAI shape", 401,
         R"({"error":{"message":"Incorrect API key provided: sk-cause-k3y.","type":"invalid_request_error"}})", "",
         "The server refused the API key (HTTP 401). The server said: Incorrect API key provided: [redacted]."},
        {"forbidden, Workers AI envelope", 403,
         R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"messages":[],"result":null})",
         "", "The server refused the API key (HTTP 403). The server said: Authentication error"},
        {"Gemini answers a bad key with 400", 400,
         "{\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"API key not valid. Please pass a valid API "
         "key.\",\n"
         "    \"status\": \"INVALID_ARGUMENT\",\n    \"details\": [{\"reason\": \"API_KEY_INVALID\"}]\n  }\n}",
         "",
         "The server refused the API key (HTTP 400). The server said: API key not valid. Please pass a valid API key."},
        {"any other 400", 400, R"({"error":{"message":"messages: field required"}})", "",
         "The server answered HTTP 400. The server said: messages: field required"},
        {"no such model", 404, R"({"error":{"message":"The model `x` does not exist"}})", "",
         "The model was not found (HTTP 404); check the model name and the base URL. The server said: The model `x` "
         "does not exist"},
        {"rate limited, seconds", 429, R"({"error":{"message":"Rate limit reached"}})", "20",
         "The server is limiting requests (HTTP 429). Try again in 20 s. The server said: Rate limit reached"},
        {"rate limited, HTTP date", 429, "", "Sat, 01 Mar 2025 12:04:30 GMT",
         "The server is limiting requests (HTTP 429). Try again in 5 min."},
        {"rate limited, long wait", 429, "", "7200", "The server is limiting requests (HTTP 429). Try again in 2 h."},
        {"rate limited, a date already past", 429, "", "Sat, 01 Mar 2025 11:00:00 GMT",
         "The server is limiting requests (HTTP 429)."},
        {"rate limited, an unreadable time", 429, "", "soon", "The server is limiting requests (HTTP 429)."},
        {"rate limited, Gemini's retry delay in an array", 429,
         R"([{"error":{"code":429,"message":"Quota exceeded","details":[{"retryDelay":"12s"}]}}])", "",
         "The server is limiting requests (HTTP 429). Try again in 12 s. The server said: Quota exceeded"},
        {"message at the top level", 500, R"({"object":"error","message":"worker fell over"})", "",
         "The server answered HTTP 500. The server said: worker fell over"},
        {"error as a string", 502, R"({"error":"upstream down"})", "",
         "The server answered HTTP 502. The server said: upstream down"},
        {"JSON without a message is quoted as it came", 500, R"({"detail":"x"})", "",
         "The server answered HTTP 500. The server said: {\"detail\":\"x\"}"},
        {"plain text", 503, "Service Unavailable\r\n", "",
         "The server answered HTTP 503. The server said: Service Unavailable"},
        {"an HTML page loses its tags", 502,
         "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>", "",
         "The server answered HTTP 502. The server said: 502 Bad Gateway 502 Bad Gateway"},
        {"no body", 500, "", "", "The server answered HTTP 500."},
    };
    for (const Case &c : cases) {
        // Every call passes the same single own key and the same fixed now. That is why the first
        // case's echoed key becomes [redacted] and why the date cases all measure from one
        // instant.
        EXPECT_EQ(FailureCause::ofStatus(c.status, c.body, c.retryAfter, {QStringLiteral("sk-cause-k3y")}, kCauseNow),
                  c.cause)
            << c.name;
    }
}

TEST_F(FailureCauseTest, ServerTextBecomesOnePlainLineWithoutSecretsOrQueryStrings)
{
    // These are two keys the request itself carried. plainText masks them wherever they appear, on
    // top of its generic rules for bearer credentials, key= parameters, URL query strings and long
    // tokens.
    const QStringList own{QStringLiteral("sk-proj-Own4"), QStringLiteral("goog-Own5")};
    struct Case
    {
        const char *name;
        QString text;
        QString plain;
    };
    // The long-token rule needs digits as well as length: a 33-character run of hex digits is
    // masked, while a 34-letter word stays. ESC and BEL are dropped but the "[31m" text after ESC
    // stays, and CR, LF and tab collapse with the spaces around them into one space; the bidi
    // marks also become spaces. The cut keeps 300 characters plus U+2026. With 299 a's followed by
    // an emoji, the emoji's surrogate pair would straddle position 300, so the cut falls at 299
    // and drops both halves.
    const std::vector<Case> cases{
        {"the request's own keys", "Incorrect API key provided: sk-proj-Own4 (and goog-Own5).",
         "Incorrect API key provided: [redacted] (and [redacted])."},
        {"a bearer credential", "sent Authorization: Bearer abc.def-ghi", "sent Authorization: Bearer [redacted]"},
        {"a URL keeps no query string", "see https://api.example.com/v1/models?key=AIzaXYZ&alt=sse#x for details",
         "see https://api.example.com/v1/models for details"},
        {"a key parameter outside a URL", "rejected key=hunter2secret&x=1", "rejected key=[redacted]&x=1"},
        {"a long token", "token 0123456789abcdef0123456789abcdef0 is not valid", "token [redacted] is not valid"},
        {"long words without digits stay", "supercalifragilisticexpialidocious stays",
         "supercalifragilisticexpialidocious stays"},
        {"control characters and line breaks", QString::fromUtf8("line one\r\n\tline\x1b[31m two\x07"),
         "line one line [31m two"},
        {"marks that reorder text", QString::fromUtf8("abc\u202Edef\u2066g"), "abc def g"},
        {"runs of white space", "  a \n\n  b  ", "a b"},
        {"cut after 300 characters", QString(400, QLatin1Char('x')), QString(300, QLatin1Char('x')) + QChar(0x2026)},
        {"a cut never splits a character", QString(299, QLatin1Char('a')) + QString::fromUtf8("😀 tail"),
         QString(299, QLatin1Char('a')) + QChar(0x2026)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FailureCause::plainText(c.text, own), c.plain) << c.name;
}

// A short key, and any key a server echoes JSON-escaped or URL-encoded, is masked too; a
// short one only where it stands as a word of its own.
TEST_F(FailureCauseTest, ShortKeysAndEscapedOrEncodedEchoesAreMasked)
{
    // The first key is three characters, too short for the long-token rule. The second holds @, /,
    // ", & and a space, which JSON escaping and URL encoding each rewrite, so every echo form
    // below must be matched on its own.
    const QStringList own{QStringLiteral("k9x"), QStringLiteral("p@ss/w\"rd&1 z")};
    struct Case
    {
        const char *name;
        QString text;
        QString plain;
    };
    // The encoded cases cover upper- and lower-case percent hex, %20 and + for the space, and \/
    // as well as / in the JSON form. "k9xyz" and "ak9x" stay because the short key is masked only
    // where no other letter or digit touches it.
    const std::vector<Case> cases{
        {"a short key", "key k9x is wrong", "key [redacted] is wrong"},
        {"a short key quoted", R"({"key": "k9x"})", R"({"key": "[redacted]"})"},
        {"not inside other words", "k9xyz and ak9x stay", "k9xyz and ak9x stay"},
        {"as sent", "got p@ss/w\"rd&1 z", "got [redacted]"},
        {"JSON-escaped", R"(got "p@ss/w\"rd&1 z")", R"(got "[redacted]")"},
        {"JSON-escaped with its slash", R"(got "p@ss\/w\"rd&1 z")", R"(got "[redacted]")"},
        {"URL-encoded", "got p%40ss%2Fw%22rd%261%20z", "got [redacted]"},
        {"URL-encoded in lower case", "got p%40ss%2fw%22rd%261%20z", "got [redacted]"},
        {"form-encoded", "got p%40ss%2Fw%22rd%261+z", "got [redacted]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FailureCause::plainText(c.text, own), c.plain) << c.name;
}

TEST_F(FailureCauseTest, TheKeysARequestCarriesAreMaskedWhereverTheServerEchoesThem)
{
    // The request carries four secrets in four places: the key query parameter, a bearer
    // Authorization header and two API-key headers. secretsOf must gather all four so that
    // ofStatus masks each one in the echoed body.
    QNetworkRequest request(QUrl(QStringLiteral("https://api.example.com/v1/x?key=qk-Echo1&alt=sse")));
    request.setRawHeader("Authorization", "Bearer bk-Echo2");
    request.setRawHeader("x-goog-api-key", "gk-Echo3");
    request.setRawHeader("x-api-key", "ak-Echo4");
    const QByteArray body = R"({"error":{"message":"keys qk-Echo1, bk-Echo2, gk-Echo3 and ak-Echo4 are all wrong"}})";
    EXPECT_EQ(FailureCause::ofStatus(500, body, "", FailureCause::secretsOf(request), kCauseNow),
              QStringLiteral("The server answered HTTP 500. The server said: keys [redacted], [redacted], "
                             "[redacted] and [redacted] are all wrong"));
}

TEST_F(FailureCauseTest, NetworkFailuresNameTheServerByHostAndPort)
{
    struct Case
    {
        const char *name;
        QNetworkReply::NetworkError error;
        QString url;
        QString cause;
    };
    // The cause names the server as host:port and takes 443 for https and 80 for http when the URL
    // gives no port. It keeps the brackets of an IPv6 host and leaves out the path and query, so
    // the first URL's key parameter is not shown. A URL without a scheme is the exception: it is
    // shown minus its query, so the user sees the base URL they typed.
    const std::vector<Case> cases{
        {"refused, explicit port", QNetworkReply::ConnectionRefusedError, "http://127.0.0.1:8080/v1?key=qs-secret",
         "Could not connect to 127.0.0.1:8080."},
        {"https without a port", QNetworkReply::ConnectionRefusedError, "https://api.example.com/v1",
         "Could not connect to api.example.com:443."},
        {"http without a port", QNetworkReply::ConnectionRefusedError, "http://api.example.com/v1",
         "Could not connect to api.example.com:80."},
        {"IPv6", QNetworkReply::ConnectionRefusedError, "http://[::1]:9000/v1", "Could not connect to [::1]:9000."},
        {"unknown host", QNetworkReply::HostNotFoundError, "https://nowhere.invalid/v1",
         "Could not connect to nowhere.invalid:443: the server name was not found."},
        {"TLS", QNetworkReply::SslHandshakeFailedError, "https://api.example.com",
         "Could not connect securely to api.example.com:443: the secure connection failed."},
        {"time-out", QNetworkReply::TimeoutError, "https://api.example.com",
         "The request to api.example.com:443 timed out."},
        {"lost mid-reply", QNetworkReply::RemoteHostClosedError, "https://api.example.com",
         "The connection to api.example.com:443 broke off before the reply was complete."},
        {"a base URL without a scheme", QNetworkReply::ProtocolUnknownError,
         "api.example.com/v1/chat/completions?key=qs-secret",
         "api.example.com/v1/chat/completions is not a web address (http or https); check the base URL."},
        {"anything else", QNetworkReply::ProtocolFailure, "https://api.example.com",
         "A network error stopped the request to api.example.com:443."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FailureCause::ofNetworkError(c.error, QUrl(c.url)), c.cause) << c.name;
}

TEST_F(FailureCauseTest, CausesFollowTheInterfaceLanguage)
{
    // changeLocale switches the registered controller in the middle of the test. The sentence
    // templates change, while host:port, the 30 s wait and the server's own words pass through
    // untranslated.
    m_translations.changeLocale(QStringLiteral("de_DE"));
    EXPECT_EQ(FailureCause::ofNetworkError(QNetworkReply::ConnectionRefusedError, QUrl("https://api.example.com")),
              QString::fromUtf8("Keine Verbindung zu api.example.com:443 möglich."));
    EXPECT_EQ(FailureCause::ofStatus(429, R"({"error":{"message":"slow down"}})", "30", {}, kCauseNow),
              QString::fromUtf8("Der Server begrenzt die Anzahl der Anfragen (HTTP 429). Versuchen Sie es in 30 s "
                                "erneut. Meldung des Servers: slow down"));
}
