// The whole RAM through both paths, once: every address written by the fast
// transfer reads back by the board's own upload, and the reverse. Minutes in
// a debug build, so it runs in the slow set (the release build's `slow`
// test preset).
#include <gtest/gtest.h>

#include <sstream>

#include "vela/board/XC95Port.h"
#include "common/BoardFixture.h"
#include "common/FastRamCheck.h"
#include "vela/driver/PortDriver.h"
#include "vela/sim/SimBoard.h"

namespace {

struct WholeRam : ::testing::Test, vela::test::OnSimBoard {};

TEST_F(WholeRam, FastWriteReadsBackByExactSequenceUpload) {
  vela::test::CheckFastWriteExactSequenceRead(sim, board, 0, vela::test::RandomBytes(XC95Port::ramEnd, 31));
  EXPECT_EQ(errText.str(), "");
}

TEST_F(WholeRam, ExactSequenceDownloadReadsBackFast) {
  vela::test::CheckExactSequenceWriteFastRead(sim, board, 0, vela::test::RandomBytes(XC95Port::ramEnd, 32));
  EXPECT_EQ(errText.str(), "");
}

}  // namespace
