// The benchmark's Boost.Asio loop on an I/O context that lives as long as the process.
#include <zenk/asio_event_loop.hpp>

#include <utility>

#include <boost/asio/io_context.hpp>

UA_EventLoop *newBoostBenchLoop(const zenk::AsioEventLoopOptions &options) {
    static boost::asio::io_context io;
    return zenk::detail::boost_asio::createBoostAsioEventLoop(io, nullptr, options);
}
