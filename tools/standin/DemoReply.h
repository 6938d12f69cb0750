#pragma once

#include <string>
#include <vector>

// The reply of the stand-in's demo model: Markdown with headings, code, a table and
// formulas, so a newcomer without network can watch a rich reply stream in.
namespace DemoReply {
std::string markdown();
// The reply cut into small pieces of a few words each.
std::vector<std::string> pieces();
// The demo model's thinking before its reply, in small pieces.
std::vector<std::string> thinkingPieces();
} // namespace DemoReply
