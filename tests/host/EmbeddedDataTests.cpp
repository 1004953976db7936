#include <gtest/gtest.h>

#include <string>

#include "host/processor/EmbeddedData.h"
#include "patch/ZarvomaticParameters.h"

using Zarvo::ZarvomaticParameters;

// The host reads the embedded description, the patch its own table: the two must
// describe the same nine parameters, in the same order, with the same ranges.
TEST (EmbeddedData, ParameterRecordsMatchThePatchTable)
{
    const auto& records = Zarvo::embeddedPatchDescription().at ("parameters");

    ASSERT_EQ (records.size(), ZarvomaticParameters::count);
    EXPECT_EQ (Zarvo::embeddedPatchDescription().at ("numParameters").get<std::uint64_t>(), ZarvomaticParameters::count);

    for (std::uint64_t i = 0; i < ZarvomaticParameters::count; ++i)
    {
        const auto* row = ZarvomaticParameters::find (i);
        ASSERT_NE (row, nullptr);
        const auto& r = records.at (i);
        SCOPED_TRACE (row->id);

        EXPECT_EQ (r.at ("index").get<std::uint64_t>(), i);
        EXPECT_EQ (r.at ("paramId").get<std::string>(), row->id);
        EXPECT_EQ (r.at ("name").get<std::string>(), row->id);
        EXPECT_EQ (r.at ("minimum").get<double>(), row->minimum);
        EXPECT_EQ (r.at ("maximum").get<double>(), row->maximum);
        EXPECT_EQ (r.at ("initialValue").get<double>(), row->initialValue);
        EXPECT_EQ (r.at ("steps").get<int>(), row->steps);

        const auto& names = r.at ("enumValues");
        EXPECT_EQ (r.at ("isEnum").get<bool>(), row->enumNames != nullptr);
        ASSERT_EQ (names.size(), row->enumNames != nullptr ? (std::size_t) row->steps : 0u);

        for (std::size_t k = 0; k < names.size(); ++k)
            EXPECT_EQ (names.at (k).get<std::string>(), row->enumNames[k]);
    }
}

// The text is what the exporter writes: the document pretty-printed with two spaces, in the
// exporter's key order, 5294 bytes.
TEST (EmbeddedData, TheDescriptionTextIsTheDocumentPrettyPrintedWithTwoSpaces)
{
    const std::string text = Zarvo::embeddedPatchDescriptionText();

    EXPECT_EQ (text.size(), 5294u);
    EXPECT_EQ (text, nlohmann::ordered_json::parse (text).dump (2) + "\n");
}
