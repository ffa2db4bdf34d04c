/*
 * Tests the helpers that build and rewrite kitty graphics commands stored as row strings. A
 * transmission is cut into payload chunks, and a transmit row can be reduced to a placement-only
 * command. A row can be clipped to a window of visible rows, and image ids and single key values
 * can be read back. kRow is the reference row that buildKittyTransmission must produce for its
 * arguments.
 */
#include "terminal/kitty_graphics.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// One transmit command, 40 columns by 10 rows, image id 3, with a short payload after the
// semicolon.
const std::string kRow = "\x1b_Ga=T,f=100,q=2,C=1,c=40,r=10,i=3;QUJD\x1b\\";

TEST(KittyGraphics, PlacementCommandKeepsPlacementKeysOnly) {
    EXPECT_EQ(toPlacementCommand(kRow), "\x1b_Ga=p,q=2,C=1,c=40,r=10,i=3\x1b\\");
    EXPECT_EQ(toPlacementCommand("\x1b_Ga=T,i=3"), std::nullopt);
}

TEST(KittyGraphics, ClipsToTheVisibleRows) {
    // With 10 and 200 each cell row spans 20 pixel rows. A window starting at row 3 and asking for
    // 20 rows keeps the 7 rows left, giving y=60, h=140, r=7.
    EXPECT_EQ(clipImagePlacement(kRow, 10, 200, 0, 4),
              "\x1b_Ga=T,f=100,q=2,C=1,c=40,i=3,y=0,h=80,r=4;QUJD\x1b\\");
    EXPECT_EQ(clipImagePlacement(kRow, 10, 200, 3, 20),
              "\x1b_Ga=T,f=100,q=2,C=1,c=40,i=3,y=60,h=140,r=7;QUJD\x1b\\");
    // A clipped row clipped again drops its old window.
    auto twice = clipImagePlacement(*clipImagePlacement(kRow, 10, 200, 3, 20), 10, 200, 5, 2);
    EXPECT_EQ(twice, "\x1b_Ga=T,f=100,q=2,C=1,c=40,i=3,y=100,h=40,r=2;QUJD\x1b\\");
    // A tiny image keeps at least one pixel row.
    EXPECT_EQ(clipImagePlacement(kRow, 10, 3, 9, 1),
              "\x1b_Ga=T,f=100,q=2,C=1,c=40,i=3,y=2,h=1,r=1;QUJD\x1b\\");
    // No clip is produced when the window covers the whole image, starts past its end or is empty,
    // or when the text lacks the command frame or a payload.
    EXPECT_EQ(clipImagePlacement(kRow, 10, 200, 0, 10), std::nullopt);
    EXPECT_EQ(clipImagePlacement(kRow, 10, 200, 10, 4), std::nullopt);
    EXPECT_EQ(clipImagePlacement(kRow, 10, 200, 2, 0), std::nullopt);
    EXPECT_EQ(clipImagePlacement("plain text", 10, 200, 2, 3), std::nullopt);
    EXPECT_EQ(clipImagePlacement("\x1b_Ga=T,r=10,i=3", 10, 200, 2, 3), std::nullopt);
    EXPECT_TRUE(isClippedImageRow(*clipImagePlacement(kRow, 10, 200, 0, 4)));
    EXPECT_FALSE(isClippedImageRow(kRow));
}

TEST(KittyGraphics, TransmissionIsCutIntoPieces) {
    // A single chunk carries no m key. Larger payloads go in 4096-byte chunks where the first has
    // every key plus m=1, middle ones only m=1, and the last m=0; an exact multiple ends on a full
    // chunk with no empty one after it.
    EXPECT_EQ(buildKittyTransmission(40, 10, 3, "QUJD"), kRow);
    std::string data(4096 * 2 + 10, 'A');
    std::string row = buildKittyTransmission(2, 1, 7, data);
    std::string expected = "\x1b_Ga=T,f=100,q=2,C=1,c=2,r=1,i=7,m=1;" + std::string(4096, 'A') +
                           "\x1b\\\x1b_Gm=1;" + std::string(4096, 'A') + "\x1b\\\x1b_Gm=0;" +
                           std::string(10, 'A') + "\x1b\\";
    EXPECT_EQ(row, expected);
    std::string exact = buildKittyTransmission(2, 1, 7, std::string(8192, 'B'));
    EXPECT_NE(exact.find("\x1b_Gm=0;" + std::string(4096, 'B') + "\x1b\\"), std::string::npos);
}

TEST(KittyGraphics, CollectsDistinctIdsInOrder) {
    std::vector<std::string> rows = {
        "text",           "\x1b_Ga=p,i=5\x1b\\", kRow, "\x1b_Ga=T,i=5;x\x1b\\", "\x1b_Ga=T,i=x;y",
        "\x1b_Ga=T,i=9;x"};
    // Ids come in first-seen order without repeats, rows whose i is not a number are skipped, and
    // the second argument limits how many rows are scanned.
    EXPECT_EQ(collectImageIds(rows, rows.size()), (std::vector<uint32_t>{5, 3, 9}));
    EXPECT_EQ(collectImageIds(rows, 2), (std::vector<uint32_t>{5}));
    EXPECT_EQ(graphicsKeyValue(kRow, "r"), 10u);
    EXPECT_EQ(graphicsKeyValue(kRow, "x"), std::nullopt);
}

} // namespace
} // namespace vesk
