// Runs the stack's event-loop tests on an Asio event loop: the test sources are compiled with the
// stack's factories renamed (see CMakeLists.txt) to the functions below, which make an Asio loop and
// Asio sources of the back end chosen by ZENK_TEST_ASIO_BOOST.

#include <zenk/asio_event_loop.hpp>

#ifdef ZENK_TEST_ASIO_BOOST
#include <boost/asio/io_context.hpp>
namespace zenk_test_asio {
namespace backend = zenk::detail::boost_asio;
using IoContext = boost::asio::io_context;
UA_EventLoop *createLoop(IoContext &io, const zenk::AsioEventLoopOptions &o) {
    return backend::createBoostAsioEventLoop(io, nullptr, o);
}
} // namespace zenk_test_asio
#else
#include <asio/io_context.hpp>
namespace zenk_test_asio {
namespace backend = zenk::detail::standalone_asio;
using IoContext = asio::io_context;
UA_EventLoop *createLoop(IoContext &io, const zenk::AsioEventLoopOptions &o) {
    return backend::createStandaloneAsioEventLoop(io, nullptr, o);
}
} // namespace zenk_test_asio
#endif

namespace zenk_test_asio {
// One I/O context for the process; the most recent loop receives the sources made next.
IoContext &ioContext() {
    static IoContext io;
    return io;
}
UA_EventLoop *&lastLoop() {
    static UA_EventLoop *el = nullptr;
    return el;
}
} // namespace zenk_test_asio

extern "C" {
UA_EventLoop *zenk_test_asio_new_loop(const UA_Logger *logger) {
    zenk::AsioEventLoopOptions none;
    none.tcp = false;
    UA_EventLoop *el = zenk_test_asio::createLoop(zenk_test_asio::ioContext(), none);
    if (el) el->logger = logger;
    return zenk_test_asio::lastLoop() = el;
}
UA_ConnectionManager *zenk_test_asio_new_tcp(const UA_String) {
    return zenk_test_asio::backend::createAsioTcpConnectionManager(zenk_test_asio::lastLoop(), 65536);
}
UA_ConnectionManager *zenk_test_asio_new_udp(const UA_String) {
    return zenk_test_asio::backend::createAsioUdpConnectionManager(zenk_test_asio::lastLoop(), 65536);
}
UA_InterruptManager *zenk_test_asio_new_interrupts(const UA_String) {
    return zenk_test_asio::backend::createAsioInterruptManager(zenk_test_asio::lastLoop());
}
}
