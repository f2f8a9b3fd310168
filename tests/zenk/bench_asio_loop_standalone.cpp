// The benchmark's standalone Asio loop on an I/O context that lives as long as the process.
#include <zenk/asio_event_loop.hpp>

#include <asio/io_context.hpp>

UA_EventLoop *newStandaloneBenchLoop(const zenk::AsioEventLoopOptions &options) {
    static asio::io_context io;
    return zenk::detail::standalone_asio::createStandaloneAsioEventLoop(io, nullptr, options);
}
