#pragma once

// The message format between the application and its web view helper process.
// Shared by both sides, so it uses nothing but the standard library.
//
// A message is a frame: a 32-bit little-endian length of the rest, one byte of
// message type, then the fields, each a 32-bit little-endian length followed by
// that many bytes. Fields carry text (UTF-8) or raw bytes alike.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornask::webview
{

enum class ChannelMessageType : std::uint8_t
{
    // application -> helper
    initialise         = 1,   // data folder, user agent, background "r,g,b,a" or "", bridge script,
                              // trusted prefixes (one a line), allowed origin for resource replies
    navigate           = 2,   // url, headers ("Name: value" lines), internal ("1": no policy question, no load reports)
    policyAnswer       = 3,   // request id, "1" to allow or "0" to refuse
    resourceAnswer     = 4,   // request id, status, MIME type, headers ("Name: value" lines), body
    evaluate           = 5,   // request id ("" when no result is wanted), script
    emit               = 6,   // script; run only while a trusted page is shown
    setTrustedPrefixes = 7,   // trusted prefixes, one a line
    setVisible         = 8,   // "1" or "0"
    quit               = 9,

    // helper -> application
    ready              = 101, // plug window id (decimal)
    navigationRequest  = 102, // request id, url
    newWindowRequest   = 103, // url
    loadFinished       = 104, // url
    loadFailed         = 105, // url, error text
    pageMessage        = 106, // text the page posted
    resourceRequest    = 107, // request id, path after the host (with query), method
    closeRequest       = 108,
    evaluationResult   = 109, // request id, "1" with the result as JSON text, or "0" with the error text
    helperFailed       = 110  // reason; the helper exits after sending it
};

struct ChannelMessage
{
    ChannelMessageType type {};
    std::vector<std::string> fields;

    const std::string& field (std::size_t index) const
    {
        static const std::string empty;
        return index < fields.size() ? fields[index] : empty;
    }
};

// Frames larger than this are taken as a broken peer: a resource of the page is a
// few hundred kilobytes at most.
constexpr std::uint32_t maximumChannelFrameSize = 64u * 1024u * 1024u;

inline void appendChannelLength (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xffu));
}

inline std::uint32_t readChannelLength (const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (bytes[i])) << (8 * i);
    return value;
}

inline std::string encodeChannelMessage (const ChannelMessage& message)
{
    std::string body;
    body.push_back (static_cast<char> (message.type));

    for (const auto& f : message.fields)
    {
        appendChannelLength (body, static_cast<std::uint32_t> (f.size()));
        body += f;
    }

    std::string frame;
    frame.reserve (body.size() + 4);
    appendChannelLength (frame, static_cast<std::uint32_t> (body.size()));
    frame += body;
    return frame;
}

inline std::string encodeChannelMessage (ChannelMessageType type, std::vector<std::string> fields = {})
{
    return encodeChannelMessage (ChannelMessage { type, std::move (fields) });
}

// Collects bytes as they arrive and hands out whole messages. A malformed frame
// puts the decoder into the failed state for good: the peer is not trusted after that.
class ChannelDecoder
{
public:
    void feed (const char* data, std::size_t size)
    {
        if (! broken)
            pending.append (data, size);
    }

    std::optional<ChannelMessage> next()
    {
        if (broken || pending.size() - consumed < 4)
            return compact(), std::nullopt;

        const auto length = readChannelLength (pending.data() + consumed);

        if (length == 0 || length > maximumChannelFrameSize)
            return broken = true, std::nullopt;

        if (pending.size() - consumed - 4 < length)
            return compact(), std::nullopt;

        const char* body = pending.data() + consumed + 4;
        ChannelMessage message;
        message.type = static_cast<ChannelMessageType> (static_cast<unsigned char> (body[0]));

        std::size_t pos = 1;
        while (pos < length)
        {
            if (length - pos < 4)
                return broken = true, std::nullopt;

            const auto fieldLength = readChannelLength (body + pos);
            pos += 4;

            if (fieldLength > length - pos)
                return broken = true, std::nullopt;

            message.fields.emplace_back (body + pos, fieldLength);
            pos += fieldLength;
        }

        consumed += 4 + length;
        return message;
    }

    bool hasFailed() const noexcept { return broken; }

private:
    void compact()
    {
        if (consumed > 0)
        {
            pending.erase (0, consumed);
            consumed = 0;
        }
    }

    std::string pending;
    std::size_t consumed = 0;
    bool broken = false;
};

// "scheme://host[:port]/" of an address, or "" when it has no such origin
// (about:, data:, file names). Used for the pages that get the bridge.
inline std::string originPrefixOf (const std::string& url)
{
    const auto schemeEnd = url.find ("://");

    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return {};

    for (std::size_t i = 0; i < schemeEnd; ++i)
    {
        const auto c = url[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
                     || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (! ok)
            return {};
    }

    const auto hostStart = schemeEnd + 3;
    const auto hostEnd = url.find_first_of ("/?#", hostStart);
    const auto authority = url.substr (hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);

    if (authority.empty() || authority.find ('@') != std::string::npos)
        return {};

    std::string prefix;
    for (std::size_t i = 0; i < hostStart; ++i)
        prefix.push_back (static_cast<char> (url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]));

    for (auto c : authority)
        prefix.push_back (static_cast<char> (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));

    return prefix + "/";
}

inline bool urlHasTrustedPrefix (const std::string& url, const std::vector<std::string>& prefixes)
{
    const auto origin = originPrefixOf (url);

    if (origin.empty())
        return false;

    for (const auto& p : prefixes)
        if (! p.empty() && origin == p)
            return true;

    return false;
}

} // namespace vornask::webview
