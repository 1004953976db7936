/*
 * Checks the Base64 codec's encode, decode and encodedLength against known vectors, a round trip
 * of every byte value, and the errors it raises for refused text. decodeToString turns decoded
 * bytes into a string so they compare directly with the plain text. Each refused input must raise
 * a Base64Error of a set kind, and for the padding and lone-symbol cases its exact message too.
 */
#include "engine/state/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Zarvo::Base64;
using Zarvo::Base64Error;

namespace
{
    std::string decodeToString (const std::string& text)
    {
        const auto bytes = Base64::decode (text);
        return std::string (bytes.begin(), bytes.end());
    }
}

// The test vectors of RFC 4648, section 10.
TEST (Base64, StandardVectorsEncodeAndDecode)
{
    const std::pair<const char*, const char*> vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };

    for (const auto& [plain, coded] : vectors)
    {
        EXPECT_EQ (Base64::encode (plain, std::string (plain).size()), coded) << plain;
        EXPECT_EQ (decodeToString (coded), plain) << coded;
        // The length comes from the input size alone and counts padding, so one byte gives 4, as
        // in "f" to "Zg==".
        EXPECT_EQ (Base64::encodedLength (std::string (plain).size()), std::string (coded).size());
    }
}

TEST (Base64, EveryByteValueAndBothHighSymbolsRoundTrip)
{
    std::vector<unsigned char> bytes;

    for (int i = 0; i < 256; ++i)
        bytes.push_back (static_cast<unsigned char> (i));

    // This trailing pair encodes to "+/8=", as the last check shows, so the text holds both '+'
    // and '/'.
    bytes.push_back (0xfb);
    bytes.push_back (0xff);

    const auto text = Base64::encode (bytes.data(), bytes.size());
    EXPECT_NE (text.find ('+'), std::string::npos);
    EXPECT_NE (text.find ('/'), std::string::npos);
    EXPECT_EQ (Base64::decode (text), bytes);
    EXPECT_EQ (Base64::encode ("\xfb\xff", 2), "+/8=");
}

TEST (Base64, RefusedTextRaisesTheMatchingError)
{
    const std::string padding = "parse error: codec expects padded input string but padding was invalid";
    const std::string single = "invalid number of symbols in last base64 block: found 1, expected 2 or 3";

    const struct
    {
        std::string text;
        Base64Error::Kind kind;
        std::string message;   // empty: checked by kind only
    } cases[] = {
        { "AAAAA", Base64Error::Kind::invalidPadding, padding },     // last group unpadded
        { "Zg", Base64Error::Kind::invalidPadding, padding },
        { "Zm8", Base64Error::Kind::invalidPadding, padding },
        { "Zg=", Base64Error::Kind::invalidPadding, padding },
        { "Zg==Zg==", Base64Error::Kind::invalidPadding, padding },  // padding before the end
        { "Z=g=", Base64Error::Kind::invalidPadding, padding },
        { "====", Base64Error::Kind::invalidPadding, padding },
        { "A===", Base64Error::Kind::incompleteGroup, single },
        { "Zm9vA===", Base64Error::Kind::incompleteGroup, single },
        { "Zm9v#A==", Base64Error::Kind::invalidSymbol, "" },
        { "Zm9 ", Base64Error::Kind::invalidSymbol, "" },
        { "Zm9v\nYg==", Base64Error::Kind::invalidSymbol, "" },
        { "Zm-_", Base64Error::Kind::invalidSymbol, "" },           // the URL alphabet is not ours
        { std::string ("Zm\0v", 4), Base64Error::Kind::invalidSymbol, "" },
    };

    for (const auto& c : cases)
    {
        // Only Base64Error is caught, so any other exception leaves the loop and fails the test,
        // and a decode that returns is reported with its input.
        try
        {
            Base64::decode (c.text);
            ADD_FAILURE() << "accepted " << c.text;
        }
        catch (const Base64Error& e)
        {
            EXPECT_EQ (e.getKind(), c.kind) << c.text;

            if (! c.message.empty())
            {
                EXPECT_EQ (e.what(), c.message) << c.text;
            }
        }
    }
}

TEST (Base64, SymbolErrorNamesTheCharacterAndItsCode)
{
    try
    {
        Base64::decode ("Zm#v");
        // This is reached only if the text is accepted, and FAIL returns from the test body at
        // once.
        FAIL();
    }
    catch (const std::exception& e)
    {
        const std::string text = e.what();
        // '#' has character code 35, so the message must carry the quoted character and its
        // decimal code.
        EXPECT_NE (text.find ("35"), std::string::npos) << text;
        EXPECT_NE (text.find ("'#'"), std::string::npos) << text;
    }
}
