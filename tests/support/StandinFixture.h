#pragma once

#include "StandinServer.h"
#include "StandinService.h"
#include "StreamCollector.h"

#include <QNetworkAccessManager>
#include <QString>

#include <gtest/gtest.h>

// The stand-in providers and relay on a loopback port, and the client side's network.
class StandinFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_service.install(m_server);
        ASSERT_TRUE(m_server.start());
    }

    QString url(const std::string &path) const { return QString::fromStdString(m_server.baseUrl() + path); }

    // The one request the server received.
    StandinServer::RecordedRequest onlyRequest() const
    {
        const auto requests = m_server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? StandinServer::RecordedRequest{} : requests.back();
    }

    static std::string header(const StandinServer::RecordedRequest &r, const std::string &name)
    {
        const auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("<missing>") : it->second;
    }

    // The service outlives the server: the server's threads stop before the scripts they read go.
    StandinService m_service;
    StandinServer m_server;
    QNetworkAccessManager m_network;
};

// Pieces with characters of two, three and four bytes, so byte-sized chunks cut them.
inline std::vector<std::string> multiBytePieces()
{
    return {"Grüße", ", 你好", " 😀 done"};
}
