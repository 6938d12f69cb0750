#pragma once

#include <QString>

// What an exported page may hold of a reply: the page opens in a browser, which fetches
// and runs what the app never would. Links go only to http, https and mailto addresses, and
// a formula's SVG keeps no link and no style, attribute or element that loads from elsewhere.
class HtmlSafety
{
public:
    // True for an http, https or mailto address, read as a browser reads it (case ignored,
    // tabs and line breaks inside dropped, leading spaces and control characters skipped).
    static bool isAllowedLink(const QString &href);
    // The SVG with namespace declarations, scripts, links, remote references, event handlers
    // and styles that name a url() removed; references inside the picture ("#id") stay.
    // Empty when `svg` is not well-formed XML.
    static QString cleanSvg(const QString &svg);
};
