// dqe show: column widths of wide characters, aligned tables, the example
// model's tables through the program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "DQEToolFixtures.h"
#include "apps/dqe/DQEShow.h"
#include "apps/dqe/DQETool.h"
#include "platform/engine/DQEModelFile.h"

using namespace vorn;
using namespace vorn::testing;

namespace {

class DQEShowTest : public DQEToolTest {};

TEST(DqeShow, DisplayWidthCountsWideCharactersTwice) {
    EXPECT_EQ(dqe::DisplayWidth(""), 0u);
    EXPECT_EQ(dqe::DisplayWidth("abc"), 3u);
    EXPECT_EQ(dqe::DisplayWidth("教学楼"), 6u);
    // One column for each letter and two for the character between them give 4, though the text
    // has five bytes.
    EXPECT_EQ(dqe::DisplayWidth("a教b"), 4u);
    EXPECT_EQ(dqe::DisplayWidth("ＡＢ"), 4u);     // full-width letters
    EXPECT_EQ(dqe::DisplayWidth("e\xCC\x81"), 1u);  // e + combining acute
}

TEST_F(DQEShowTest, ShowAlignsColumnsByDisplayWidth) {
    // The fields leave out ID, yet the records give one and the table shows it as the first
    // column. The raw string keeps the backslash in "ab\ncd", so JSON reads a line break there.
    const std::string text = Doc(R"({"name": "Node", "fields": [
        {"name": "Name", "type": "string"}, {"name": "Qty", "type": "integer"},
        {"name": "E", "type": "expression"}],
      "records": [{"ID": 1, "Name": "教学楼", "Qty": 12, "E": "1+2"},
                  {"ID": 20, "Name": "ab\ncd"}]})");
    IPtr<IDQEModel> model = dqe::ModelFromJsonText(text, "show.json");
    // Name is six columns wide: 教学楼 takes 3 * 2, and the line break is printed as a backslash and
    // an n, which makes "ab\ncd" six as well. Numbers stand to the right and texts to the left.
    // Record 20 has no Qty and no E, and its line ends after the name without trailing spaces.
    EXPECT_EQ(dqe::FormatTable(FindTable(model, "Node")),
              "ID  Name    Qty  E\n"
              "--  ------  ---  ---\n"
              " 1  教学楼   12  1+2\n"
              "20  ab\\ncd\n");
}

TEST_F(DQEShowTest, ShowPrintsTheExampleTables) {
    std::ostringstream out, err;
    const std::string file = Utf8Of(FixturePath("bid-project.json"));
    ASSERT_EQ(dqe::RunDqeTool({"show", file, "bidsummary"}, out, err), 0) << err.str();
    // A detail field shows its number of records, "[2]", and nothing where the record has none.
    // The detail records follow in a table of their own, titled with the owner's ID. A blank line
    // ends each table.
    EXPECT_EQ(out.str(),
              "DB.BidSummary (2 records)\n"
              "ID  Name            Amount               Fees\n"
              "--  --------------  -------------------  ----\n"
              " 1  分部分项工程费  RGF + 材料费 * 1.05  [2]\n"
              " 2  暂列金额        50000\n"
              "\n"
              "DB.BidSummary, ID 1, Fees (2 records)\n"
              "ID  FeeName          Rate\n"
              "--  --------------  -----\n"
              " 1  安全文明施工费  0.035\n"
              " 2  规费            0.012\n"
              "\n");
    // A new stream, so that the output of the first run cannot satisfy these searches. The
    // property table is printed as one line per field; its first column is as wide as
    // "ProjectName", 11, plus two spaces.
    std::ostringstream all;
    ASSERT_EQ(dqe::RunDqeTool({"show", file}, all, err), 0);
    EXPECT_NE(all.str().find("DB.Option (property table)\nField        Value\n"), std::string::npos)
        << all.str();
    EXPECT_NE(all.str().find("ProjectName  城南小学\n"), std::string::npos);
}

}  // namespace
