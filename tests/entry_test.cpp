#include <gtest/gtest.h>
#include "engine/entry.h"
TEST(Entry, SizeKey) { EXPECT_EQ(velm::SizeKey(0), "0000000000"); }
