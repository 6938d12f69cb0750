#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

// What a stand-in provider answers next: the pieces of its reply and how the reply goes
// wrong, if it does. Tests set it before a request; the server thread reads a copy.
struct ProviderScript
{
    enum class Outcome
    {
        Complete,       // the whole reply with the provider's terminator
        PreStreamError, // `errorStatus` with the provider's error body (or `errorBody`)
        MidStreamError, // some pieces, then the provider's in-stream error form
        NoTerminator,   // the reply ends cleanly but without the provider's terminator
        DropConnection, // the connection is closed in the middle of the body
    };

    std::vector<std::string> pieces{"Hello", ", ", "world"};
    Outcome outcome = Outcome::Complete;
    int errorStatus = 500;
    std::string errorBody;         // empty: the provider's usual body for errorStatus
    std::string retryAfter;        // PreStreamError: the Retry-After header, when not empty
    bool usageChunk = true;        // OpenAI style: the final usage chunk with "choices": []
    bool commentLines = false;     // keep-alive/processing comments, pings, unknown events
    bool crlf = false;             // CRLF line ends
    bool noSpaceAfterData = false; // "data:{...}" instead of "data: {...}"
    bool extraAfterDone = false;   // a further data line right after "[DONE]" in the same write
    bool noFinalNewline = false;   // the last line of the body has no line feed
    bool thinking = false;         // Anthropic: a thinking block before the text
    // Thinking before the answer, in each kind's own shape: OpenAI `reasoning_content`
    // deltas, DashScope and Workers AI `<think>` tags cut apart across pieces, Anthropic
    // thinking deltas with a signature, Gemini thought parts.
    std::vector<std::string> thinkingPieces;
    bool openAIShape = false; // Workers AI: OpenAI-style chunks instead of "response"
    size_t chunkSize = 0;     // >0: the body is cut into writes of this many bytes
    int delayMs = 0;          // pause before each write after the first (slow pieces)
    std::string expectedKey = "test-key";

    // Servers that misbehave.
    enum class Silence
    {
        None,
        BeforeHeaders,   // the request is accepted and never answered
        AfterFirstWrite, // the body starts, then nothing more comes
    };
    Silence silence = Silence::None;
    std::string redirectTo;    // non-empty: every request is answered "307" to this URL
    size_t hugeErrorBytes = 0; // PreStreamError: a body of this many bytes instead
    size_t hugeLineBytes = 0;  // after the first write, one line of this many bytes that never ends

    // The demo model: a Markdown reply with code, a table and formulas, in small pieces.
    static ProviderScript demo();
};

// A script shared between the test thread (writer) and the server thread (reader).
class ScriptHolder
{
public:
    void set(ProviderScript script)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }
    ProviderScript get() const
    {
        std::lock_guard lock(m_mutex);
        return m_script;
    }

private:
    mutable std::mutex m_mutex;
    ProviderScript m_script;
};

namespace Scripted {

// The pieces with the thinking in front, wrapped in <think> tags (cut across pieces).
std::vector<std::string> withThinkTags(const ProviderScript &script);

// "data: " or "data:", and the line end of the script.
std::string dataLine(const ProviderScript &script, const std::string &data);
std::string eol(const ProviderScript &script);

// Streams `writes` as a chunked body, honouring chunkSize, delayMs, noFinalNewline,
// DropConnection (the connection closes after half of the bytes), silence after the first
// write and a huge unterminated line.
void send(httplib::Response &res, const std::string &contentType, std::vector<std::string> writes,
          const ProviderScript &script);

void sendJson(httplib::Response &res, int status, const std::string &body);

std::string bearer(const httplib::Request &req);

// Answers what the script turns away before streaming: a redirect, silence (the call waits
// until released), a key that does not match (`keyStatus`) or a scripted error status,
// with the provider's error body (or a huge one). Returns whether it answered.
bool refused(httplib::Response &res, const ProviderScript &script, bool keyAccepted, int keyStatus,
             std::string (*errorBody)(int status));
// A scripted redirect: answers "307" to `redirectTo`; returns whether it answered.
bool redirected(httplib::Response &res, const ProviderScript &script);

// Silent handlers wait until this is called (the stand-in's stop hook calls it), at most
// a minute. Later silences wait again.
void releaseSilence();
void waitForRelease();

// Whether `presented` is the key the script expects (the relay's requests carry none).
bool keyAccepted(const ProviderScript &script, bool viaRelay, const std::string &presented);

} // namespace Scripted
