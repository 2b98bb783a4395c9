// Merging runs of like motion events before sending.
#include <gtest/gtest.h>

#include "client/input_coalesce.hpp"

namespace vh::client {
namespace {

using namespace protocol;

TEST(Coalesce, Table) {
    struct Row {
        const char* name;
        std::vector<MouseKbEvent> in, out;
    };
    const Row rows[] = {
        {"relative moves add up",
         {MouseMoveRel{1, 0}, MouseMoveRel{2, 0}, MouseMoveRel{3, -1}, MouseMoveRel{0, 0}},
         {MouseMoveRel{6, -1}}},
        {"a button ends a run of absolute moves",
         {MouseMoveAbs{0.1f, 0.1f}, MouseButton{0, true}, MouseMoveAbs{0.2f, 0.2f}},
         {MouseMoveAbs{0.1f, 0.1f}, MouseButton{0, true}, MouseMoveAbs{0.2f, 0.2f}}},
        {"the last absolute position wins",
         {MouseMoveAbs{0.1f, 0.1f}, MouseMoveAbs{0.5f, 0.6f}, MouseMoveAbs{0.7f, 0.8f}},
         {MouseMoveAbs{0.7f, 0.8f}}},
        {"wheel steps saturate",
         {MouseWheel{30000, 0}, MouseWheel{30000, -5}},
         {MouseWheel{32767, -5}}},
        {"negative wheel saturation",
         {MouseWheel{-30000, 0}, MouseWheel{-30000, 0}},
         {MouseWheel{-32768, 0}}},
        {"relative sums saturate",
         {MouseMoveRel{2147483000, 0}, MouseMoveRel{1000, 0}},
         {MouseMoveRel{2147483647, 0}}},
        {"different kinds keep their order",
         {MouseMoveRel{1, 1}, MouseMoveAbs{0.5f, 0.5f}, MouseMoveRel{1, 1},
          Key{65, 30, true, false}, Key{65, 30, true, false}},
         {MouseMoveRel{1, 1}, MouseMoveAbs{0.5f, 0.5f}, MouseMoveRel{1, 1},
          Key{65, 30, true, false}, Key{65, 30, true, false}}},
        {"empty", {}, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(coalesce_mouse_kb_events(r.in), r.out) << r.name;
}

}  // namespace
}  // namespace vh::client
