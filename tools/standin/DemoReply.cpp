/*
 * Holds the demo model's fixed Markdown reply and its thinking text, and cuts the reply into
 * streaming pieces along word boundaries.
 */
#include "DemoReply.h"

namespace DemoReply {

std::string markdown()
{
    return R"(## Hello from the demo model

This reply comes from Velmora's **stand-in service**, so it works without any network.
It streams piece by piece — including multi-byte text such as 你好，世界 and ✨.

### Code

```cpp
#include <iostream>

int main()
{
    std::cout << "Hello, Velmora!" << std::endl;
    return 0;
}
```

### A table

| Provider kind | Protocol | Terminator |
|---|---|---|
| OpenAI-compatible | server-sent events | `[DONE]` |
| Anthropic | server-sent events | `message_stop` |
| Gemini | streamed JSON array | end of body |

### Formulas

Inline: the energy is $E = mc^2$, and a price of $5 stays text.

Display:

$$
\int_0^1 x^2 \, dx = \frac{1}{3}
$$

- [x] streaming
- [ ] your own provider: add a custom model with your key in the settings.
)";
}

// Each space or newline counts as one separator, and every third ends a piece that keeps it; for
// "a b c d" the pieces are "a b c " and "d". A run like "\n\n" counts twice, and since cuts fall
// only on those ASCII bytes, multi-byte characters are never split.
std::vector<std::string> pieces()
{
    const std::string text = markdown();
    std::vector<std::string> out;
    size_t at = 0;
    int words = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\n') {
            if (++words == 3) {
                out.push_back(text.substr(at, i + 1 - at));
                at = i + 1;
                words = 0;
            }
        }
    }
    // Whatever follows the last third separator becomes the final piece.
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}

} // namespace DemoReply

std::vector<std::string> DemoReply::thinkingPieces()
{
    return {"The user ",   "wants to see ", "what a reply ",   "can hold. ",    "I will show ", "a heading, ",
            "some code, ", "a table ",      "and a formula, ", "so each kind ", "of block ",    "gets drawn once."};
}
