// The account backend's answers: arbitrary bytes read as a session (a sign-in answer and a
// stored session) and as a user. Whatever is accepted is whole: a session has its tokens
// and a user its id, and a stored session reads back the same.
#include "FuzzSupport.h"
#include "core/account/AuthSession.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzSupport::profile();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QJsonObject object = document.object();
    for (const auto &session : {AuthSession::fromResponse(object, 1'700'000'000), AuthSession::fromStored(object)}) {
        if (session && (session->accessToken.isEmpty() || session->refreshToken.isEmpty()))
            std::abort();
        if (!session)
            continue;
        // What is stored reads back as the same session.
        const auto again = AuthSession::fromStored(session->toStored());
        if (!again || again->accessToken != session->accessToken || again->expiresAt != session->expiresAt ||
            again->user.id != session->user.id)
            std::abort();
    }
    if (const auto user = AuthUser::fromJson(object); user && user->id.isEmpty())
        std::abort();
    return 0;
}
