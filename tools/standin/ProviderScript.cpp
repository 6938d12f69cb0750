/*
 * Shared helpers that carry out a ProviderScript for the provider handlers. A handler passes its
 * script to refused for answers given before streaming. It then builds body lines with dataLine
 * and eol and hands the list of writes to send, which may re-cut, truncate, slow or stall them.
 * Silent handlers block in waitForRelease on one process-wide gate until releaseSilence bumps its
 * generation counter, or for at most a minute. demo builds a script that sends the demo reply and
 * accepts any key.
 */
#include "ProviderScript.h"

#include "DemoReply.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

ProviderScript ProviderScript::demo()
{
    // Starts from the declared defaults, so the outcome stays Complete and the usage chunk stays
    // on; only the pieces, thinking, pacing and key change.
    ProviderScript script;
    script.pieces = DemoReply::pieces();
    script.thinkingPieces = DemoReply::thinkingPieces();
    script.delayMs = 15;
    // An empty expected key makes keyAccepted pass whatever key is presented.
    script.expectedKey.clear(); // any key
    return script;
}

namespace {

// A counter rather than a flag: each release bumps it, and each waiter compares it with the value
// it saw on entry. A release that happened before a wait therefore never ends a later wait.
struct SilenceGate
{
    std::mutex mutex;
    std::condition_variable released;
    unsigned generation = 0;
};

SilenceGate &gate()
{
    // A function-local static gives one gate for the whole process, shared by every provider.
    static SilenceGate g;
    return g;
}

} // namespace

namespace Scripted {

std::vector<std::string> withThinkTags(const ProviderScript &script)
{
    // Without thinking, the pieces come back unchanged and with no tags.
    if (script.thinkingPieces.empty())
        return script.pieces;
    // The tags cut across pieces, as local servers send them.
    std::vector<std::string> pieces{"<thi", "nk>\n"};
    // For example, thinking {"a"} and pieces {"b"} give "<thi", "nk>\n", "a", "\n</th",
    // "ink>\n\n", "b".
    pieces.insert(pieces.end(), script.thinkingPieces.begin(), script.thinkingPieces.end());
    pieces.push_back("\n</th");
    pieces.push_back("ink>\n\n");
    pieces.insert(pieces.end(), script.pieces.begin(), script.pieces.end());
    return pieces;
}

void releaseSilence()
{
    SilenceGate &g = gate();
    {
        std::lock_guard lock(g.mutex);
        // The counter is bumped under the lock before notifying, so a waiter that checks the
        // predicate sees the change; notify_all wakes every waiting handler.
        ++g.generation;
    }
    g.released.notify_all();
}

void waitForRelease()
{
    SilenceGate &g = gate();
    std::unique_lock lock(g.mutex);
    // Only a release after this point ends the wait; after a minute, the wait returns anyway.
    const unsigned start = g.generation;
    g.released.wait_for(lock, std::chrono::minutes(1), [&] { return g.generation != start; });
}

bool redirected(httplib::Response &res, const ProviderScript &script)
{
    if (script.redirectTo.empty())
        return false;
    res.status = 307;
    res.set_header("Location", script.redirectTo);
    res.set_content("redirected", "text/plain");
    return true;
}

std::string eol(const ProviderScript &script)
{
    return script.crlf ? "\r\n" : "\n";
}

std::string dataLine(const ProviderScript &script, const std::string &data)
{
    // The line end is added here, and callers add another eol, so each event ends with a blank
    // line.
    return (script.noSpaceAfterData ? "data:" : "data: ") + data + eol(script);
}

void send(httplib::Response &res, const std::string &contentType, std::vector<std::string> writes,
          const ProviderScript &script)
{
    std::string all;
    for (const std::string &w : writes)
        all += w;
    // Trailing CR and LF are stripped from the joined body, which then becomes a single write, so
    // earlier write boundaries are lost.
    if (script.noFinalNewline) {
        while (!all.empty() && (all.back() == '\n' || all.back() == '\r'))
            all.pop_back();
        writes = {all};
    }
    const bool drop = script.outcome == ProviderScript::Outcome::DropConnection;
    if (drop) {
        // Keeps the first half of the bytes, rounded down; for example, 101 bytes become 50.
        all = all.substr(0, all.size() / 2);
        writes = {all};
    }
    // Re-cuts the joined body whatever the earlier boundaries were; 10 bytes with chunkSize 4 give
    // writes of 4, 4 and 2.
    if (script.chunkSize > 0) {
        writes.clear();
        for (size_t at = 0; at < all.size(); at += script.chunkSize)
            writes.push_back(all.substr(at, script.chunkSize));
    }
    const int delayMs = script.delayMs;
    res.status = 200;
    if (drop) {
        // A declared length that the body never reaches: the client sees the connection
        // close in the middle of the body.
        const size_t declared = all.size() * 2 + 1;
        res.set_content_provider(declared, contentType, [all](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset == 0 && !all.empty())
                sink.write(all.data(), all.size());
            return false;
        });
        return;
    }
    const bool silent = script.silence == ProviderScript::Silence::AfterFirstWrite;
    const size_t hugeLine = script.hugeLineBytes;
    res.set_chunked_content_provider(
        contentType, [writes, delayMs, drop, silent, hugeLine](size_t, httplib::DataSink &sink) {
            for (size_t i = 0; i < writes.size(); ++i) {
                // The pause comes before every write except the first.
                if (i > 0 && delayMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                if (!sink.is_writable() || !sink.write(writes[i].data(), writes[i].size()))
                    return false;
                // After the first write, a silent response parks until released, then returns
                // false, so no terminating chunk is ever sent.
                if (i == 0 && silent) {
                    waitForRelease();
                    return false;
                }
                if (i == 0 && hugeLine > 0) {
                    // Inside a JSON string, so that a client splitting JSON elements sees one element grow.
                    const std::string open = "{\"x\":\"";
                    if (!sink.write(open.data(), open.size()))
                        return false;
                    // The huge line goes out in 64 KiB blocks with the last one trimmed, so 100000
                    // bytes are sent as 65536 then 34464; the JSON string is never closed.
                    const std::string block(64 * 1024, 'x');
                    for (size_t sent = 0; sent < hugeLine; sent += block.size()) {
                        if (!sink.is_writable() || !sink.write(block.data(), std::min(block.size(), hugeLine - sent)))
                            return false;
                    }
                }
            }
            if (drop)
                return false; // closes the connection without the last chunk
            sink.done();
            return true;
        });
}

void sendJson(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "application/json");
}

std::string bearer(const httplib::Request &req)
{
    const std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // Only a header that starts exactly with "Bearer " (case and space included) yields a key;
    // anything else gives an empty string.
    return auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : std::string();
}

bool keyAccepted(const ProviderScript &script, bool viaRelay, const std::string &presented)
{
    return viaRelay || script.expectedKey.empty() || presented == script.expectedKey;
}

bool refused(httplib::Response &res, const ProviderScript &script, bool keyAccepted, int keyStatus,
             std::string (*errorBody)(int status))
{
    // Order matters: a redirect wins over everything, silence over the key check, and a rejected
    // key over scripted errors, so a wrong key with PreStreamError still gets keyStatus.
    if (redirected(res, script))
        return true;
    if (script.silence == ProviderScript::Silence::BeforeHeaders) {
        waitForRelease();
        // Once released, the held request is answered 503 with an empty JSON object.
        sendJson(res, 503, "{}");
        return true;
    }
    if (!keyAccepted) {
        sendJson(res, keyStatus, errorBody(keyStatus));
        return true;
    }
    // Retry-After is set before either error branch, so it comes with both the huge body and the
    // normal one.
    if (script.outcome == ProviderScript::Outcome::PreStreamError && !script.retryAfter.empty())
        res.set_header("Retry-After", script.retryAfter);
    if (script.outcome == ProviderScript::Outcome::PreStreamError && script.hugeErrorBytes > 0) {
        res.status = script.errorStatus;
        const size_t total = script.hugeErrorBytes;
        res.set_content_provider(total, "text/plain", [total](size_t offset, size_t, httplib::DataSink &sink) {
            // Each call writes at most 64 KiB of 'e', sized from the bytes that remain; a total of
            // 100000 is sent as 65536 then 34464.
            const std::string block(std::min<size_t>(64 * 1024, total - offset), 'e');
            return sink.write(block.data(), block.size());
        });
        return true;
    }
    if (script.outcome == ProviderScript::Outcome::PreStreamError) {
        // A scripted errorBody takes precedence; otherwise the provider's own body for that status
        // is used.
        sendJson(res, script.errorStatus, script.errorBody.empty() ? errorBody(script.errorStatus) : script.errorBody);
        return true;
    }
    return false;
}

} // namespace Scripted
