#pragma once

#include <httplib.h>

#include <QDate>
#include <memory>

#include <string>

class Clock;

class StandinServer;
class OpenAIProvider;
class AnthropicProvider;
class GeminiProvider;
class DashScopeProvider;
class WorkersAIProvider;

// The service's relay: {prefix}/HOST/USER/DEVICE/TOKEN/PLATFORM/VERSION/PATH. It checks
// the daily token (MD5 of user id + device id + UTC date) and that the caller's key is
// the device id, answers 403 otherwise, and hands the request to the stand-in provider
// that speaks PATH's protocol.
class Relay
{
public:
    struct Providers
    {
        OpenAIProvider *openai = nullptr;
        AnthropicProvider *anthropic = nullptr;
        GeminiProvider *gemini = nullptr;
        DashScopeProvider *dashscope = nullptr;
        WorkersAIProvider *workers = nullptr;
    };

    explicit Relay(Providers providers)
        : m_providers(providers)
    {
    }
    void install(StandinServer &server, const std::string &prefix = "/relay");
    // The clock that decides "today" (null: the system clock). Set it before requests arrive.
    void setClock(std::shared_ptr<const Clock> clock);

    // The token the relay expects today (UTC).
    std::string expectedToken(const std::string &userId, const std::string &deviceId) const;
    // The token of one UTC day: MD5 of user id + device id + yyyyMMdd.
    static std::string tokenFor(const std::string &userId, const std::string &deviceId, const QDate &utcDate);

private:
    void handle(const httplib::Request &req, httplib::Response &res) const;

    Providers m_providers;
    std::shared_ptr<const Clock> m_clock;
};
