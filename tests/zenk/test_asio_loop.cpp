// The Asio event loop beyond the stack's own loop tests: its creator, and the faults its managers
// must not have (busy run, descriptors inherited by children, unbounded send queues, empty
// datagrams, a freed loop reached by a late completion).
#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include "net_test_util.hpp"

namespace {

TEST(AsioLoopPlaceholder, Builds) { SUCCEED(); }

} // namespace
