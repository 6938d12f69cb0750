#pragma once

#include "core/providers/ChatRequest.h"

#include <QByteArray>

// The request body of each protocol, built from one ChatRequest. Each throws
// std::runtime_error when one of the new message's images is no longer stored.
namespace RequestBodies {

// OpenAI-compatible chat completions (OpenAI, DeepSeek, OpenRouter, the relay).
QByteArray openai(const ChatRequest &request);
// DashScope's compatible mode: roles kept as stored, a missing role read as "user".
QByteArray dashscope(const ChatRequest &request);
QByteArray anthropic(const ChatRequest &request);
QByteArray gemini(const ChatRequest &request);

} // namespace RequestBodies
