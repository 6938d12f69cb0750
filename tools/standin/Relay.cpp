/*
 * Checks relay requests and passes them on to the provider that speaks the path's protocol.
 * install registers one pattern, with six captured segments and an optional tail, for both POST
 * and GET. handle first compares the token with the one for the clock's current UTC date, then
 * requires the caller's key to equal the device id. It then picks a provider from the path or host
 * and calls it with viaRelay true, which makes the provider accept any key.
 */
#include "Relay.h"

#include "AnthropicProvider.h"
#include "DashScopeProvider.h"
#include "GeminiProvider.h"
#include "OpenAIProvider.h"
#include "StandinServer.h"
#include "WorkersAIProvider.h"
#include "core/platform/Clock.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void forbidden(httplib::Response &res, const std::string &why)
{
    // Every refusal is a 403 whose JSON carries the given reason and code 403.
    Scripted::sendJson(res, 403, "{\"error\":{\"message\":\"" + why + "\",\"code\":403}}");
}

} // namespace

void Relay::setClock(std::shared_ptr<const Clock> clock)
{
    m_clock = std::move(clock);
}

std::string Relay::expectedToken(const std::string &userId, const std::string &deviceId) const
{
    // Clock::orSystem supplies the system clock when none was set, so "today" follows the injected
    // clock in tests.
    return tokenFor(userId, deviceId, Clock::orSystem(m_clock)->utcNow().date());
}

std::string Relay::tokenFor(const std::string &userId, const std::string &deviceId, const QDate &utcDate)
{
    const QString date = utcDate.toString(QStringLiteral("yyyyMMdd"));
    // User id, device id and the yyyyMMdd date are joined with no separator, and the token is the
    // hex MD5 of that byte string.
    const QByteArray text = QByteArray::fromStdString(userId + deviceId) + date.toUtf8();
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().toStdString();
}

void Relay::install(StandinServer &server, const std::string &prefix)
{
    const std::string pattern = prefix + "/([^/]+)/([^/]+)/([^/]+)/([^/]+)/([^/]+)/([^/]+)(/.*)?";
    auto handler = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); };
    server.http().Post(pattern, handler);
    server.http().Get(pattern, handler);
}

void Relay::handle(const httplib::Request &req, httplib::Response &res) const
{
    const std::string host = req.matches[1];
    const std::string userId = req.matches[2];
    const std::string deviceId = req.matches[3];
    const std::string token = req.matches[4];
    // Capture 7 is the optional tail and may be absent; captures 5 and 6 (platform and version)
    // are matched but not checked.
    const std::string path = req.matches.size() > 7 ? std::string(req.matches[7]) : std::string();
    if (token != expectedToken(userId, deviceId)) {
        forbidden(res, "invalid token");
        return;
    }
    // Later headers overwrite earlier ones, so x-goog-api-key wins over x-api-key, which wins over
    // a Bearer key.
    std::string key = Scripted::bearer(req);
    if (req.has_header("x-api-key"))
        key = req.get_header_value("x-api-key");
    if (req.has_header("x-goog-api-key"))
        key = req.get_header_value("x-goog-api-key");
    if (key != deviceId) {
        forbidden(res, "invalid key");
        return;
    }
    // The order of the checks matters: a dashscope host with a /chat/completions path goes to
    // DashScope, because the host test comes first. A missing provider pointer falls through to
    // the next test and can end in 404.
    if (path.find("/ai/run/") != std::string::npos && m_providers.workers)
        m_providers.workers->handle(req, res, true);
    else if (endsWith(path, "/v1/messages") && m_providers.anthropic)
        m_providers.anthropic->handle(req, res, true);
    else if (path.find(":streamGenerateContent") != std::string::npos && m_providers.gemini)
        m_providers.gemini->handleStream(req, res, true);
    else if (endsWith(path, "/v1beta/models") && m_providers.gemini)
        m_providers.gemini->handleList(req, res, true);
    else if (host.find("dashscope") != std::string::npos && m_providers.dashscope)
        m_providers.dashscope->handle(req, res, true);
    else if (endsWith(path, "/chat/completions") && m_providers.openai)
        m_providers.openai->handle(req, res, true);
    else
        Scripted::sendJson(res, 404, "{\"error\":{\"message\":\"no such route\",\"code\":404}}");
}
