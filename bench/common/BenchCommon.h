#pragma once

// What the benchmarks share: quantiles, the calling thread's own CPU time, and the 50 KB
// reply that bench_streaming and bench_chat_view stream.
#include <QString>

#include <algorithm>
#include <ctime>
#include <vector>

namespace bench {

// The value below which a share q of the values lie.
inline double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// CPU time of the calling thread: on a shared machine it shows the work done, where the
// wall clock also shows the waiting for a core.
inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A 50 KB reply of sections with prose, 30 formulas, 10 code blocks and 5 tables.
inline QString longReply()
{
    QString out;
    int code = 0;
    int table = 0;
    int formula = 0;
    for (int section = 0; out.size() < 50 * 1024; ++section) {
        out += QStringLiteral("## Section %1\n\n").arg(section + 1);
        out += QStringLiteral("This paragraph explains step %1 of the method in some detail, with **bold** words, "
                              "`inline code` and a [link](https://example.com/%1). ")
                   .arg(section);
        if (formula < 30) {
            out += QStringLiteral("The quantity $a_{%1} = \\frac{%1}{n+%1}$ tends to zero. ").arg(section);
            ++formula;
        }
        out += QStringLiteral("More text follows to make the paragraph wrap over several lines of the view, as "
                              "model replies usually do when they explain something.\n\n");
        if (formula < 30 && section % 2 == 0) {
            out += QStringLiteral("$$\\sum_{k=1}^{%1} k^2 = \\frac{%1(%1+1)(2\\cdot %1+1)}{6}$$\n\n").arg(section + 2);
            ++formula;
        }
        if (code < 10 && section % 3 == 1) {
            out += QStringLiteral("```python\n");
            for (int line = 0; line < 14; ++line)
                out += QStringLiteral("def step_%1_%2(x, y=%2):\n    return x * y + %1  # comment %2\n")
                           .arg(section)
                           .arg(line);
            out += QStringLiteral("```\n\n");
            ++code;
        }
        if (table < 5 && section % 5 == 2) {
            out += QStringLiteral("| name | value | note |\n|---|---:|---|\n");
            for (int row = 0; row < 8; ++row)
                out += QStringLiteral("| item %1 | %2 | row %1 of table %3 |\n").arg(row).arg(row * 17).arg(table);
            out += QStringLiteral("\n");
            ++table;
        }
    }
    return out;
}

} // namespace bench
