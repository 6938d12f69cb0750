#pragma once

#include "ProviderScript.h"

#include <httplib.h>

#include <string>
#include <utility>
#include <vector>

// The pictures of a chat request's last user message, checked in each protocol's shape:
// OpenAI-compatible `image_url` parts with a data URL, Anthropic base64 `image` blocks,
// Gemini `inline_data` parts. The stand-in answers a request with pictures by describing
// them instead of its scripted reply: "1 image of 640 × 480", or for several
// "2 images: 640 × 480, 32 × 32" (width × height of each, in the order sent).
namespace ImageCheck {

enum class Shape
{
    OpenAI,
    Anthropic,
    Gemini,
};

struct Result
{
    std::string error; // empty: every picture was well formed
    std::vector<std::pair<int, int>> sizes;
};

Result inspect(Shape shape, const std::string &body);
std::string description(const Result &result);

// Answers 400 with `error` for a malformed picture (returns true); otherwise, when the
// request carries pictures, replaces the script's pieces with their description.
bool answer(Shape shape, const httplib::Request &req, httplib::Response &res, ProviderScript &script);

} // namespace ImageCheck
